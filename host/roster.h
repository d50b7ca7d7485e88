#pragma once
// Who is connected: each peer's stage on the way in (open, player, spectator), the
// player slot it holds and its name; and what joining and leaving do to the world.
#include <cstdint>

#include "client/protocol_host.h"
#include "host/tick_clock.h"
#include "net/net.h"
#include "sim/world.h"

enum PeerStage : uint8_t {
    PEER_FREE = 0,
    PEER_AWAITING_HELLO, // open, not yet welcomed
    PEER_PLAYER,         // holds a slot
    PEER_SPECTATOR,      // welcomed with no slot: watches the match
};

struct PeerRecord {
    PeerStage stage = PEER_FREE;
    uint8_t slot = NO_PLAYER;
    bool kicked = false; // a kick is on its way; nothing more is sent
    char name[HELLO_NAME_FIELD] = {};
    HostClock::time_point opened_at{};
    uint32_t bad_messages = 0; // dropped since the peer opened
    uint32_t bad_unlogged = 0; // dropped since the last log line about them
    HostClock::time_point bad_logged_at{};
};

struct Roster {
    PeerRecord peers[MAX_PEERS];
    int8_t peer_of_slot[MAX_PLAYERS]; // -1 for a free slot
};

enum HelloOutcome {
    HELLO_JOINED,     // took the slot in the record
    HELLO_SPECTATING, // every slot is taken
    HELLO_RENAMED,    // a later hello with a new name: only the name changed
    HELLO_REPEATED,   // a later hello with the same name: nothing changed
    HELLO_IGNORED,    // not an open peer
};

void roster_reset(Roster &roster);
// A peer whose channels are both open; it has until its hello's deadline.
void roster_open(Roster &roster, int32_t peer, HostClock::time_point now);
// A valid hello: the lowest free slot, seated in the world, or a place among the spectators.
HelloOutcome roster_hello(Roster &roster, World &world, int32_t peer, const HelloMsg &hello);
// A closed peer: frees its slot and takes its robot out of the world. The freed slot, or -1.
int roster_close(Roster &roster, World &world, int32_t peer);

// The peer holding `slot`, or -1.
int32_t roster_player(const Roster &roster, int slot);
// The names table: one record per held slot, ascending. The count.
int roster_names(const Roster &roster, NameEntry out[MAX_PLAYERS]);

// A joining robot: a fresh record that the next world step spawns.
void seat_robot(World &world, int slot);
// A leaving robot: gone from the world, its scrap let go, and nothing else in the world
// still credits or blames its slot.
void unseat_robot(World &world, int slot);
