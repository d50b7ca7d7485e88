// The two contexts, the slot rules (take, reset, check) and the network set-up.
#include "net/net_context.h"

#include <time.h>

#include <climits>
#include <cstdlib>
#include <cstring>

NetContext client_net;
NetContext host_net;

namespace {

uint8_t net_initialised = 0; // set by the first net_connect or host_start; one thread only

} // namespace

void slot_take(Peer *peer)
{
    slot_drop_held(peer);
    const uint32_t generation = peer->generation;
    *peer = Peer{};
    peer->generation = generation;
    peer->ws = peer->pc = peer->dc[CHANNEL_RELIABLE] = peer->dc[CHANNEL_FAST] = -1;
    peer->in_use = 1;
}

SlotObjects slot_reset(Peer *peer)
{
    const SlotObjects held{{peer->dc[CHANNEL_RELIABLE], peer->dc[CHANNEL_FAST]}, peer->pc, peer->ws};
    slot_drop_held(peer);
    const uint32_t generation = peer->generation + 1u; // wraps
    *peer = Peer{};
    peer->generation = generation;
    peer->ws = peer->pc = peer->dc[CHANNEL_RELIABLE] = peer->dc[CHANNEL_FAST] = -1;
    return held;
}

void delete_slot_objects(const SlotObjects &objects)
{
    if (objects.dc[CHANNEL_RELIABLE] >= 0)
        rtcDeleteDataChannel(objects.dc[CHANNEL_RELIABLE]);
    if (objects.dc[CHANNEL_FAST] >= 0)
        rtcDeleteDataChannel(objects.dc[CHANNEL_FAST]);
    if (objects.pc >= 0)
        rtcDeletePeerConnection(objects.pc);
    if (objects.ws >= 0)
        rtcDeleteWebSocket(objects.ws);
}

PeerRef *peer_ref_of(NetContext *ctx, int32_t peer)
{
    const uint32_t generation = ctx->peers[peer].generation;
    PeerRef *ref = &ctx->peer_refs[peer][generation % PEER_REF_GENERATIONS];
    // Written only when it changes: callbacks of this connection may be reading it.
    if (ref->ctx != ctx || ref->peer != peer) {
        ref->ctx = ctx;
        ref->peer = peer;
    }
    if (ref->generation != generation)
        ref->generation = generation;
    return ref;
}

Peer *slot_check(const PeerRef *ref)
{
    NetContext *ctx = ref->ctx;
    pthread_mutex_lock(&ctx->peers_lock);
    Peer *peer = &ctx->peers[ref->peer];
    if (peer->in_use && peer->generation == ref->generation)
        return peer;
    pthread_mutex_unlock(&ctx->peers_lock);
    return nullptr;
}

int32_t channel_of(const Peer *peer, int dc)
{
    return dc == peer->dc[CHANNEL_FAST] ? CHANNEL_FAST : CHANNEL_RELIABLE;
}

int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

rtcLogLevel log_level_from_env(const char *value)
{
    if (!value)
        return RTC_LOG_WARNING;
    // atoi's reading (blanks, sign, digits; 0 when no number), without its overflow.
    const long level = std::strtol(value, nullptr, 10);
    if (level <= RTC_LOG_NONE)
        return RTC_LOG_NONE;
    if (level >= RTC_LOG_VERBOSE)
        return RTC_LOG_VERBOSE;
    return static_cast<rtcLogLevel>(level);
}

void net_setup()
{
    if (net_initialised)
        return;
    net_initialised = 1;
    // Both peers_locks are already recursive (static initialiser).
    rtcInitLogger(log_level_from_env(std::getenv("NET_LOG")), nullptr);
}
