/*
 * Follows each peer from open through hello to player or spectator, maps player slots back to
 * peers, and seats or unseats the matching robot in the World. roster_open starts a record,
 * roster_hello makes it a player in the lowest free slot or a spectator, and roster_close frees
 * the slot and its robot. peer_of_slot and each player's record slot point at each other.
 * roster_reset must run first so every slot reads -1.
 */
#include "host/roster.h"

#include <cstring>

#include "sim/sim.h"

namespace {

bool peer_valid(int32_t peer)
{
    // The unsigned cast turns a negative peer into a huge value, so one comparison rejects both -1
    // and anything at or past MAX_PEERS.
    return static_cast<uint32_t>(peer) < static_cast<uint32_t>(MAX_PEERS);
}

} // namespace

void roster_reset(Roster &roster)
{
    for (PeerRecord &record : roster.peers)
        record = PeerRecord{};
    for (int8_t &peer : roster.peer_of_slot)
        peer = -1;
}

void roster_open(Roster &roster, int32_t peer, HostClock::time_point now)
{
    if (!peer_valid(peer))
        return;
    PeerRecord &record = roster.peers[peer];
    // Reopening a peer number wipes what an earlier connection left, including its name and
    // bad-message counts.
    record = PeerRecord{};
    record.stage = PEER_AWAITING_HELLO;
    record.opened_at = now;
}

HelloOutcome roster_hello(Roster &roster, World &world, int32_t peer, const HelloMsg &hello)
{
    if (!peer_valid(peer) || roster.peers[peer].stage == PEER_FREE)
        return HELLO_IGNORED;
    PeerRecord &record = roster.peers[peer];
    // The name is compared before it is overwritten so a later hello can be told apart as renamed
    // or repeated; the last byte is forced to NUL whatever the sender filled in.
    const bool same_name = std::strncmp(record.name, hello.name, sizeof record.name) == 0;
    std::memcpy(record.name, hello.name, sizeof record.name);
    record.name[sizeof record.name - 1] = '\0';
    if (record.stage != PEER_AWAITING_HELLO)
        return same_name ? HELLO_REPEATED : HELLO_RENAMED;
    // Searching from slot 0 takes the lowest free slot; with all MAX_PLAYERS held, the peer falls
    // through to spectating.
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        if (roster.peer_of_slot[slot] >= 0)
            continue;
        roster.peer_of_slot[slot] = static_cast<int8_t>(peer);
        record.stage = PEER_PLAYER;
        record.slot = static_cast<uint8_t>(slot);
        seat_robot(world, slot);
        return HELLO_JOINED;
    }
    record.stage = PEER_SPECTATOR;
    return HELLO_SPECTATING;
}

int roster_close(Roster &roster, World &world, int32_t peer)
{
    if (!peer_valid(peer))
        return -1;
    PeerRecord &record = roster.peers[peer];
    int freed = -1;
    // The slot bound guards the array index; spectators and peers still awaiting hello free
    // nothing and return -1.
    if (record.stage == PEER_PLAYER && record.slot < MAX_PLAYERS) {
        freed = record.slot;
        roster.peer_of_slot[freed] = -1;
        unseat_robot(world, freed);
    }
    record = PeerRecord{};
    return freed;
}

int32_t roster_player(const Roster &roster, int slot)
{
    return slot >= 0 && slot < MAX_PLAYERS ? roster.peer_of_slot[slot] : -1;
}

int roster_names(const Roster &roster, NameEntry out[MAX_PLAYERS])
{
    int count = 0;
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        const int32_t peer = roster.peer_of_slot[slot];
        if (peer < 0)
            continue;
        out[count].slot = static_cast<uint8_t>(slot);
        std::memcpy(out[count].name, roster.peers[peer].name, NAME_FIELD_SIZE);
        ++count;
    }
    return count;
}

void seat_robot(World &world, int slot)
{
    // Present, not alive, no respawn wait: the next world step spawns it. Nothing of an
    // earlier player of this slot (score, counters, timers) carries over.
    PlayerState &robot = world.players[slot];
    robot = PlayerState{};
    robot.present = 1;
    robot.slot = static_cast<uint8_t>(slot);
    robot.last_hitter = NO_PLAYER;
}

void unseat_robot(World &world, int slot)
{
    release_scrap(world, slot);
    PlayerState &robot = world.players[slot];
    robot.present = 0;
    robot.alive = 0;
    robot.charging = 0;
    robot.scrap_held = 0;
    // Clearing last_hitter everywhere stops a later knockout from crediting the departed slot or
    // whoever takes it next.
    for (PlayerState &other : world.players) {
        if (other.last_hitter == slot)
            other.last_hitter = NO_PLAYER;
    }
    // Scrap it launched would knock robots in its name: it lands as loose scrap instead.
    for (ScrapItem &item : world.items) {
        if (item.state == SCRAP_FLYING && item.owner == slot) {
            item.state = SCRAP_FREE;
            item.owner = NO_PLAYER;
        }
    }
}
