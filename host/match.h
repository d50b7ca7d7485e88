#pragma once
// One match on the host: the world, its events, the roster and each player's inputs;
// what every network event does to them, and one tick with its messages to the peers.
#include <cstddef>
#include <cstdint>

#include "client/wire_format.h"
#include "host/input_queue.h"
#include "host/roster.h"
#include "host/tick_clock.h"
#include "net/net.h"
#include "sim/world.h"

constexpr auto HELLO_DEADLINE = std::chrono::seconds(10);        // an open peer without a hello is kicked then
constexpr auto BAD_MESSAGE_LOG_PERIOD = std::chrono::seconds(1); // at most one line a peer about dropped messages

// Where a match's messages go: the host transport in the program, a recorder in tests.
class MatchIo {
public:
    virtual ~MatchIo() = default;
    virtual bool send(int32_t peer, NetChannel channel, const uint8_t *data, size_t len) = 0;
    virtual void kick(int32_t peer) = 0;
};

struct Match {
    World world{};
    EventList events{};
    Roster roster{};
    InputQueue inputs[MAX_PLAYERS];
    uint8_t snapshot[SNAPSHOT_MSG_MAX_SIZE] = {};
};

void match_init(Match &match, uint32_t seed);

// One event from host_poll: a peer opened, closed, or sent a message.
void match_handle(Match &match, const NetMessage &message, HostClock::time_point now, MatchIo &io);

// Kicks the open peers whose hello is overdue.
void match_expire_hellos(Match &match, HostClock::time_point now, MatchIo &io);

// One world step with each player's input, then a snapshot to every open peer on
// "fast" (with that peer's ack) and the step's events on "reliable"; empties the events.
void match_step(Match &match, MatchIo &io);
