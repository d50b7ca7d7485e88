// Internal records of the transport: the two contexts, their peer slots, the
// event queue and the generation rule that keeps stale callbacks and events out.
#ifndef ZARVOLT_NET_CONTEXT_H
#define ZARVOLT_NET_CONTEXT_H

#include "net/net.h"
#include "rtc/rtc.h"

#include <pthread.h>

// glibc names its static recursive initializer with _NP; winpthreads without.
#ifdef PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP
#define RECURSIVE_MUTEX_INITIALIZER PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP
#else
#define RECURSIVE_MUTEX_INITIALIZER PTHREAD_RECURSIVE_MUTEX_INITIALIZER
#endif

#include <cstddef>
#include <cstdint>

constexpr int MID_CAPACITY = 32;             // chars incl. NUL; a media id longer than 31 is cut
constexpr int TEXT_COPY_CAPACITY = 256;      // chars incl. NUL for the host's advertise and ICE server copies
constexpr int32_t FIRST_RING_CAPACITY = 256; // entries; the ring then doubles whenever a push finds it full
// A slot's PeerRefs are reused round-robin by generation. A record is rewritten only after
// its slot has been reset this many times since, each reset followed by the deletion of
// that connection's objects, after which the library starts none of their callbacks; only a
// callback already running through all those cycles could read a rewritten record.
constexpr uint32_t PEER_REF_GENERATIONS = 16;
// A host slot whose connection is not open this long after its socket arrived is given up,
// so that sockets that never negotiate cannot hold the slots. A client gives up on its own
// after 8 s of connecting.
constexpr int64_t NEGOTIATION_TIMEOUT_MS = 10000;
// One remote address may hold at most this many slots at a time, so that no single host
// can take the whole server; 8 of 64 still lets a household or a small LAN party behind one
// NAT play together. An IPv6 client counts by its /64, which one host usually holds whole.
constexpr int32_t SLOTS_PER_SOURCE_MAX = 8; // loopback is not counted (NetContext)
constexpr int SOURCE_CAPACITY = 64;         // chars incl. NUL: an IPv6 /64 prefix as text with "/64"
// Messages that arrive before their connection is reported open wait in the slot; a peer that
// sends more than this before both its channels are open is closed.
constexpr int32_t HELD_MESSAGES_MAX = 64;      // messages a slot
constexpr int32_t HELD_BYTES_MAX = 256 * 1024; // bytes a slot

// One data-channel message held until its connection's open has been queued. Its bytes
// follow the record in the same allocation.
struct HeldMessage {
    HeldMessage *next;
    int32_t channel;
    int32_t len;
};

struct Peer {
    uint8_t in_use;
    uint32_t generation; // counts the resets of this slot
    int32_t ws;
    int32_t pc;
    int32_t dc[2]; // indexed by NetChannel
    uint8_t dc_open[2];
    uint8_t open_reported;
    uint8_t closed_reported;
    char mid[MID_CAPACITY]; // host side: media id of the remote offer
    // Messages that came before the open, oldest first; owned by the slot, released by
    // slot_take and slot_reset.
    int64_t taken_ms;             // host side: monotonic time the slot was taken, for the negotiation deadline
    char source[SOURCE_CAPACITY]; // host side: where the signaling socket came from; empty if unknown
    HeldMessage *held_first;
    HeldMessage *held_last;
    int32_t held_count;
    int32_t held_bytes;
};

struct NetContext;

// User pointer of every library object the transport creates or adopts. Never
// released: a callback may still be handed one after its object is gone. The objects of
// one slot and generation share one record (see peer_ref_of).
struct PeerRef {
    NetContext *ctx;
    int32_t peer;
    uint32_t generation;
};

struct NetEvent {
    int32_t type;
    int32_t peer;
    uint32_t generation; // of the callback that queued it
    int32_t channel;
    int32_t len;
    uint8_t *data; // heap copy, null when len <= 0
};

struct EventQueue {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER; // plain; guards the fields below
    NetEvent *ring = nullptr;
    int32_t head = 0;
    int32_t count = 0;
    int32_t capacity = 0;
    uint8_t *last_data = nullptr; // handed out by the last poll; released at the next
};

// Lock order: peers_lock, then queue.mutex; never peers_lock while holding queue.mutex.
// Library objects are deleted only with neither lock held.
struct NetContext {
    EventQueue queue;
    // Recursive from the start: library calls made under it may run one of our
    // callbacks on this same thread, which takes it again.
    pthread_mutex_t peers_lock = RECURSIVE_MUTEX_INITIALIZER;
    Peer peers[MAX_PEERS] = {};
    uint8_t is_host = 0;
    rtcConfiguration config = {};
    const char *ice_servers[1] = {};
    char ice_server[TEXT_COPY_CAPACITY] = {};
    char advertise[TEXT_COPY_CAPACITY] = {};
    uint16_t ice_port = 0;
    int32_t ws_server = -1;
    // The user pointers of the slots' objects, by slot and generation; written under
    // peers_lock, never released, so their number stays fixed however many connect.
    PeerRef peer_refs[MAX_PEERS][PEER_REF_GENERATIONS] = {};
    int64_t negotiation_timeout_ms = NEGOTIATION_TIMEOUT_MS; // host side; fixtures may shorten it
    int32_t slots_per_source_max = SLOTS_PER_SOURCE_MAX;     // host side
    // Loopback is this machine: tests, or a reverse proxy that every player comes through,
    // which could not be told apart. Counted only where a test asks for it.
    bool limit_loopback_sources = false;
    int64_t deadlines_checked_ms = 0; // host_poll's last look at the deadlines
};

extern NetContext client_net;
extern NetContext host_net;

// Queue (callers of queue_push hold ctx->peers_lock).
void queue_push(NetContext *ctx, int32_t type, int32_t peer, uint32_t generation, int32_t channel, const uint8_t *data,
                int32_t len);
bool queue_poll(NetContext *ctx, NetMessage *out);
// Drops every queued event; last_data stays until the next poll. Only while no callback can push.
void queue_clear(NetContext *ctx);
// Frees the ring and last_data of a context that is going away (tests).
void queue_release(NetContext *ctx);

// The ids a slot held, noted under peers_lock and deleted after it is released.
struct SlotObjects {
    int32_t dc[2];
    int32_t pc;
    int32_t ws;
};

// Taking a slot: all zero except the generation, ids -1, in use.
void slot_take(Peer *peer);
// Resetting a slot: all zero, generation + 1 (wrapping), ids -1. Returns the ids it held.
SlotObjects slot_reset(Peer *peer);
// Holds a message of a connection not yet reported open. False when the slot's bound would be
// passed (nothing is held then).
bool slot_hold_message(Peer *peer, int32_t channel, const uint8_t *data, int32_t len);
// Queues the held messages in arrival order (just after the open) and releases them.
void slot_flush_held(NetContext *ctx, int32_t slot);
// Releases the held messages unread (the connection ended before its open).
void slot_drop_held(Peer *peer);
// Deletes reliable channel, fast channel, peer connection, socket; each only when its id is >= 0.
// Never with a context lock held.
void delete_slot_objects(const SlotObjects &objects);

// The user pointer for an object of slot `peer` at its current generation: the same record
// for every object of that connection, never released. Called with ctx->peers_lock held.
PeerRef *peer_ref_of(NetContext *ctx, int32_t peer);

// The slot check of every callback: locks ref's peers_lock and returns the slot when it is in
// use at ref's generation (the lock stays held); otherwise unlocks and returns null.
Peer *slot_check(const PeerRef *ref);

// The channel a data channel id stands for in its slot: fast when it is the slot's fast channel.
int32_t channel_of(const Peer *peer, int dc);

// What a remote "address:port" is, and in `key` the source it counts under: the IPv4
// address, or the /64 of an IPv6 one written as "prefix::/64" (empty when unknown).
enum class RemoteSource {
    unknown,  // not an address
    loopback, // this machine (127.0.0.0/8, ::1)
    remote,
};
RemoteSource source_of_remote_address(const char *remote, char (&key)[SOURCE_CAPACITY]);

// Monotonic milliseconds.
int64_t monotonic_ms();
// Host: queues the close of every slot still negotiating past its deadline at `now_ms`.
void expire_negotiations(NetContext *ctx, int64_t now_ms);

// Network set-up, once per process: the library's log level from "NET_LOG".
void net_setup();
// The log level "NET_LOG" asks for: 3 when unset, else its leading integer (0 when none),
// held within the library's levels.
rtcLogLevel log_level_from_env(const char *value);

#endif
