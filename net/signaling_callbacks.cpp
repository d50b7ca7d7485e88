// Callbacks of the signaling socket: the text protocol and the loss of the socket.
#include "net/callbacks.h"
#include "net/signal_text.h"

#include <cstdio>
#include <cstring>

namespace {

// The "fast" channel: unordered and never retransmitted (RFC 8831 section 6.4, partial reliability
// with zero retransmissions).
rtcDataChannelInit fast_channel_init()
{
    rtcDataChannelInit init = {};
    init.reliability.unordered = true;
    init.reliability.unreliable = true;
    init.reliability.maxPacketLifeTime = 0;
    init.reliability.maxRetransmits = 0;
    return init;
}

// Host side, under peers_lock: the first offer of a slot creates its peer connection.
void accept_offer(NetContext *ctx, int32_t slot, Peer *peer, const char *sdp)
{
    mid_from_offer(sdp, peer->mid);
    peer->pc = rtcCreatePeerConnection(&ctx->config);
    register_pc_callbacks(peer->pc, peer_ref_of(ctx, slot));
    rtcSetRemoteDescription(peer->pc, sdp, "offer");
}

// Socket gone or failed: ends only a connection that has not been reported open.
void close_unless_open(const PeerRef *ref)
{
    Peer *peer = slot_check(ref);
    if (!peer)
        return;
    if (!peer->open_reported && !peer->closed_reported) {
        peer->closed_reported = 1;
        queue_push(ref->ctx, NET_EVENT_CLOSED, ref->peer, ref->generation, 0, nullptr, 0);
    }
    pthread_mutex_unlock(&ref->ctx->peers_lock);
}

} // namespace

void ws_on_message(int ws, const char *message, int size, void *ptr)
{
    if (size >= 0 || !message)
        return;
    const SignalKind kind = signal_kind(message);
    if (kind == SignalKind::Ping) {
        rtcSendMessage(ws, "pong", -1);
        return;
    }
    const char *payload = signal_payload(message);
    const auto *ref = static_cast<const PeerRef *>(ptr);
    if (!payload || !ref)
        return;
    Peer *peer = slot_check(ref);
    if (!peer)
        return;
    NetContext *ctx = ref->ctx;
    if (kind == SignalKind::Offer) {
        if (ctx->is_host && peer->pc < 0)
            accept_offer(ctx, ref->peer, peer, payload);
    } else if (kind == SignalKind::Answer) {
        if (!ctx->is_host && peer->pc >= 0)
            rtcSetRemoteDescription(peer->pc, payload, "answer");
    } else if (kind == SignalKind::Candidate && peer->pc >= 0) {
        char mid[SIGNAL_MID_CAPACITY];
        mid_from_candidate(message, mid);
        rtcAddRemoteCandidate(peer->pc, payload, mid);
    }
    pthread_mutex_unlock(&ctx->peers_lock);
}

void ws_on_open(int, void *ptr)
{
    const auto *ref = static_cast<const PeerRef *>(ptr);
    Peer *peer = ref ? slot_check(ref) : nullptr;
    if (!peer)
        return;
    // Once per connection: net_connect may also call this when the socket opened early.
    if (peer->dc[CHANNEL_RELIABLE] < 0) {
        peer->dc[CHANNEL_RELIABLE] = rtcCreateDataChannel(peer->pc, "reliable");
        register_dc_callbacks(peer->dc[CHANNEL_RELIABLE], peer_ref_of(ref->ctx, ref->peer));
        const rtcDataChannelInit fast = fast_channel_init();
        peer->dc[CHANNEL_FAST] = rtcCreateDataChannelEx(peer->pc, "fast", &fast);
        register_dc_callbacks(peer->dc[CHANNEL_FAST], peer_ref_of(ref->ctx, ref->peer));
    }
    pthread_mutex_unlock(&ref->ctx->peers_lock);
}

void ws_on_closed(int, void *ptr)
{
    if (ptr)
        close_unless_open(static_cast<const PeerRef *>(ptr));
}

void ws_on_error(int, const char *error, void *ptr)
{
    std::fprintf(stderr, "net: signaling error: %s\n", error ? error : "");
    if (ptr)
        close_unless_open(static_cast<const PeerRef *>(ptr));
}

void register_ws_callbacks(int ws, PeerRef *ref, bool with_open)
{
    rtcSetUserPointer(ws, ref);
    rtcSetMessageCallback(ws, ws_on_message);
    rtcSetClosedCallback(ws, ws_on_closed);
    rtcSetErrorCallback(ws, ws_on_error);
    if (with_open)
        rtcSetOpenCallback(ws, ws_on_open);
}
