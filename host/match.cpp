/*
 * Applies network events to a match and runs its ticks. Opens and closes go through the roster.
 * Hellos join, spectate or rename a peer and trigger welcome and names messages, while inputs feed
 * the player's queue. match_step takes one input per present player and steps the world. It then
 * sends one snapshot encoding to each open peer with that peer's ack patched in, and sends each
 * event reliably. Everything goes out through MatchIo, so a test can record it.
 */
#include "host/match.h"

#include "client/protocol_host.h"
#include "host/host_log.h"
#include "sim/sim.h"

namespace {

constexpr int LOG_NAME_SIZE = HELLO_NAME_FIELD; // a logged name: at most 15 characters

// Open, unkicked peers get snapshots and events, including those still awaiting a hello.
bool receives_match(const PeerRecord &record)
{
    return record.stage != PEER_FREE && !record.kicked;
}

// Names go only to peers that have had a welcome, meaning players and spectators.
bool welcomed(const PeerRecord &record)
{
    return (record.stage == PEER_PLAYER || record.stage == PEER_SPECTATOR) && !record.kicked;
}

// A negative only_peer sends to every welcomed peer; otherwise only that peer gets the list, and
// only if it is welcomed. The list is encoded once for all recipients.
void send_names(const Match &match, MatchIo &io, int32_t only_peer)
{
    NameEntry entries[MAX_PLAYERS];
    const int count = roster_names(match.roster, entries);
    uint8_t bytes[NAMES_MSG_MAX_SIZE];
    const size_t len = encode_names(entries, count, bytes, sizeof bytes);
    for (int32_t peer = 0; peer < MAX_PEERS; ++peer) {
        if ((only_peer < 0 || peer == only_peer) && welcomed(match.roster.peers[peer]))
            io.send(peer, CHANNEL_RELIABLE, bytes, len);
    }
}

// Logs the first bad message at once, then at most one line per period with the count since the
// last line. Example: a bad message at 0 s is logged alone, 49 more within that second are only
// counted, and one at 1.2 s logs 50.
void note_bad_message(PeerRecord &record, int32_t peer, HostClock::time_point now)
{
    ++record.bad_messages;
    ++record.bad_unlogged;
    const bool first = record.bad_messages == 1;
    if (first || now - record.bad_logged_at >= BAD_MESSAGE_LOG_PERIOD) {
        host_log("peer %d: dropped %u message%s that %s no valid hello or input", peer, record.bad_unlogged,
                 record.bad_unlogged == 1 ? "" : "s", record.bad_unlogged == 1 ? "is" : "are");
        record.bad_unlogged = 0;
        record.bad_logged_at = now;
    }
}

void handle_hello(Match &match, int32_t peer, const HelloMsg &hello, MatchIo &io)
{
    PeerRecord &record = match.roster.peers[peer];
    // The name is copied for the log after roster_hello has run, so the log shows the record as
    // that call left it.
    const HelloOutcome outcome = roster_hello(match.roster, match.world, peer, hello);
    char name[LOG_NAME_SIZE];
    log_safe_text(record.name, sizeof record.name, name, sizeof name);
    uint8_t welcome[WELCOME_MSG_SIZE];
    switch (outcome) {
    case HELLO_JOINED:
        // A fresh slot starts with an empty queue and ack 0, so nothing left by the slot's
        // previous player is applied.
        input_queue_reset(match.inputs[record.slot]);
        encode_welcome(record.slot, welcome, sizeof welcome);
        io.send(peer, CHANNEL_RELIABLE, welcome, sizeof welcome);
        host_log("join: peer %d takes slot %u as \"%s\"", peer, record.slot, name);
        send_names(match, io, -1);
        break;
    case HELLO_SPECTATING:
        encode_welcome(NO_PLAYER, welcome, sizeof welcome);
        io.send(peer, CHANNEL_RELIABLE, welcome, sizeof welcome);
        host_log("join: peer %d watches as \"%s\" (every slot is taken)", peer, name);
        // A spectator's join changes no player's entry, so only the newcomer gets the list.
        send_names(match, io, peer);
        break;
    case HELLO_RENAMED:
        host_log("rename: peer %d is now \"%s\"", peer, name);
        // Only a player's rename is sent to everyone.
        if (record.stage == PEER_PLAYER)
            send_names(match, io, -1);
        break;
    case HELLO_REPEATED:
    case HELLO_IGNORED:
        break;
    }
}

void handle_message(Match &match, const NetMessage &message, HostClock::time_point now, MatchIo &io)
{
    PeerRecord &record = match.roster.peers[message.peer];
    // The transport hands out a connection's open before any of its messages, holding
    // those that come early, so a message of a peer that is not open is a stale one.
    if (record.stage == PEER_FREE)
        return;
    const uint8_t *data = message.data;
    // A negative length or null data counts as empty, which falls through to a bad message.
    const size_t len = message.len > 0 && data ? static_cast<size_t>(message.len) : 0;
    HelloMsg hello;
    InputMsg input;
    if (len > 0 && data[0] == MSG_HELLO && decode_hello(data, len, hello)) {
        handle_hello(match, message.peer, hello, io);
    } else if (len > 0 && data[0] == MSG_INPUT && decode_input(data, len, input)) {
        // A spectator's client sends inputs like any other; only a player's are used.
        if (record.stage == PEER_PLAYER)
            input_queue_offer(match.inputs[record.slot], input);
    } else {
        // Anything that is neither a valid hello nor a valid input counts as bad, empty messages
        // included.
        note_bad_message(record, message.peer, now);
    }
}

void handle_close(Match &match, int32_t peer, MatchIo &io)
{
    const PeerRecord &record = match.roster.peers[peer];
    if (record.stage == PEER_FREE)
        return;
    char name[LOG_NAME_SIZE];
    log_safe_text(record.name, sizeof record.name, name, sizeof name);
    // Name, count and stage are taken before roster_close, so the log line shows the peer as it
    // was before closing.
    const uint32_t bad = record.bad_messages;
    const PeerStage stage = record.stage;
    const int freed = roster_close(match.roster, match.world, peer);
    // freed is the released slot, or negative for a peer that held none: a spectator or a peer
    // without a hello.
    if (freed >= 0) {
        host_log("leave: peer %d frees slot %d (\"%s\"; %u bad messages)", peer, freed, name, bad);
        send_names(match, io, -1);
    } else {
        host_log("leave: peer %d (%s; %u bad messages)", peer, stage == PEER_SPECTATOR ? "spectator" : "no hello", bad);
    }
}

void log_round_over(const Match &match, const GameEvent &event)
{
    // event.a carries the winner's slot; MAX_PLAYERS or more means no winner.
    if (event.a >= MAX_PLAYERS) {
        host_log("round over: no winner");
        return;
    }
    const int32_t peer = roster_player(match.roster, event.a);
    // Stays empty when no peer holds the slot any more.
    char name[LOG_NAME_SIZE] = "";
    if (peer >= 0)
        log_safe_text(match.roster.peers[peer].name, HELLO_NAME_FIELD, name, sizeof name);
    host_log("round over: slot %u \"%s\" wins with %d points", event.a, name, match.world.players[event.a].score);
}

} // namespace

void match_init(Match &match, uint32_t seed)
{
    world_init(match.world, seed);
    match.events.count = 0;
    roster_reset(match.roster);
    for (InputQueue &queue : match.inputs)
        input_queue_reset(queue);
}

void match_handle(Match &match, const NetMessage &message, HostClock::time_point now, MatchIo &io)
{
    // The unsigned cast puts negative peers past the bound as well, so one comparison rejects both
    // ends.
    if (static_cast<uint32_t>(message.peer) >= static_cast<uint32_t>(MAX_PEERS))
        return;
    switch (message.type) {
    case NET_EVENT_OPEN:
        // Every connection's close is handed out before its slot takes a new one: an
        // open finds its peer free.
        if (match.roster.peers[message.peer].stage == PEER_FREE)
            roster_open(match.roster, message.peer, now);
        break;
    case NET_EVENT_CLOSED:
        handle_close(match, message.peer, io);
        break;
    case NET_EVENT_MESSAGE:
        handle_message(match, message, now, io);
        break;
    default:
        break;
    }
}

void match_expire_hellos(Match &match, HostClock::time_point now, MatchIo &io)
{
    for (int32_t peer = 0; peer < MAX_PEERS; ++peer) {
        PeerRecord &record = match.roster.peers[peer];
        if (record.stage != PEER_AWAITING_HELLO || record.kicked || now - record.opened_at < HELLO_DEADLINE)
            continue;
        record.kicked = true;
        host_log("kick: peer %d sent no hello within %lld s", peer,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(HELLO_DEADLINE).count()));
        io.kick(peer);
    }
}

void match_step(Match &match, MatchIo &io)
{
    // Absent slots get a zeroed input; present ones take their next waiting input or the held one.
    InputRecord inputs[MAX_PLAYERS] = {};
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        if (match.world.players[slot].present)
            inputs[slot] = input_queue_take(match.inputs[slot]);
    }
    // Cleared before the step, so the list holds only this tick's events.
    match.events.count = 0;
    world_step(match.world, inputs, &match.events);

    // One encoding a tick; only the ack differs between peers.
    const size_t len = encode_snapshot(match.world, 0, match.snapshot, sizeof match.snapshot);
    // Offset 5 is one type byte plus the four-byte tick. The ack is little-endian: ack 0x1234
    // writes 0x34, then 0x12.
    constexpr size_t ACK_OFFSET = 5; // after the type byte and the tick
    // A length of 0 sends no snapshot to anyone.
    for (int32_t peer = 0; peer < MAX_PEERS && len > 0; ++peer) {
        const PeerRecord &record = match.roster.peers[peer];
        if (!receives_match(record))
            continue;
        // Spectators and peers awaiting a hello get ack 0.
        const uint16_t ack = record.stage == PEER_PLAYER ? match.inputs[record.slot].ack : 0;
        match.snapshot[ACK_OFFSET] = static_cast<uint8_t>(ack);
        match.snapshot[ACK_OFFSET + 1] = static_cast<uint8_t>(ack >> 8);
        io.send(peer, CHANNEL_FAST, match.snapshot, len);
    }

    for (int i = 0; i < match.events.count; ++i) {
        const GameEvent &event = match.events.events[i];
        uint8_t bytes[EVENT_MSG_SIZE];
        const size_t event_len = encode_event(event, bytes, sizeof bytes);
        for (int32_t peer = 0; peer < MAX_PEERS; ++peer) {
            if (receives_match(match.roster.peers[peer]))
                io.send(peer, CHANNEL_RELIABLE, bytes, event_len);
        }
        if (event.kind == EVENT_ROUND_OVER)
            log_round_over(match, event);
    }
    // Emptied after sending, so no event goes out twice.
    match.events.count = 0;
}
