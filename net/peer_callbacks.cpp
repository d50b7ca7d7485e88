// Callbacks of peer connections and data channels: local descriptions and candidates
// go out on the slot's signaling socket; channel activity becomes queued events.
#include "net/callbacks.h"
#include "net/signal_text.h"

#include <cstring>

namespace {

// Outgoing signaling texts are formatted here, one buffer per library thread.
thread_local char signal_text[SIGNAL_TEXT_CAPACITY];

constexpr int LABEL_CAPACITY = 16; // chars incl. NUL; a longer label reads as empty

// What a send after the lock needs from the slot.
struct NotedSocket {
    int32_t ws;
    char mid[MID_CAPACITY];
};

bool note_socket(const PeerRef *ref, NotedSocket *noted)
{
    Peer *peer = ref ? slot_check(ref) : nullptr;
    if (!peer)
        return false;
    noted->ws = peer->ws;
    std::memcpy(noted->mid, peer->mid, sizeof noted->mid);
    pthread_mutex_unlock(&ref->ctx->peers_lock);
    return true;
}

// Host: after its answer, one candidate message per advertised address.
void send_advertised(const NetContext *ctx, const NotedSocket &noted)
{
    const char *mid = noted.mid[0] ? noted.mid : "0";
    for_each_advertised(ctx->advertise, [&](int k, const char *address) {
        char line[ADVERTISED_LINE_CAPACITY];
        format_advertised_line(line, k, address, ctx->ice_port);
        format_candidate(signal_text, sizeof signal_text, line, mid);
        rtcSendMessage(noted.ws, signal_text, -1);
    });
}

// Queues the connection's one close, whatever ended it.
void report_closed(const PeerRef *ref)
{
    Peer *peer = ref ? slot_check(ref) : nullptr;
    if (!peer)
        return;
    if (!peer->closed_reported) {
        peer->closed_reported = 1;
        queue_push(ref->ctx, NET_EVENT_CLOSED, ref->peer, ref->generation, 0, nullptr, 0);
    }
    pthread_mutex_unlock(&ref->ctx->peers_lock);
}

} // namespace

void pc_on_local_description(int, const char *sdp, const char *type, void *ptr)
{
    const auto *ref = static_cast<const PeerRef *>(ptr);
    NotedSocket noted;
    if (!note_socket(ref, &noted))
        return;
    format_description(signal_text, sizeof signal_text, type, sdp);
    rtcSendMessage(noted.ws, signal_text, -1);
    if (ref->ctx->is_host && ref->ctx->advertise[0])
        send_advertised(ref->ctx, noted);
}

void pc_on_local_candidate(int, const char *candidate, const char *mid, void *ptr)
{
    NotedSocket noted;
    if (!note_socket(static_cast<const PeerRef *>(ptr), &noted))
        return;
    format_candidate(signal_text, sizeof signal_text, candidate, mid);
    rtcSendMessage(noted.ws, signal_text, -1);
}

void pc_on_state_change(int, rtcState state, void *ptr)
{
    if (state != RTC_DISCONNECTED && state != RTC_FAILED && state != RTC_CLOSED)
        return;
    report_closed(static_cast<const PeerRef *>(ptr));
}

void pc_on_data_channel(int, int dc, void *ptr)
{
    char label[LABEL_CAPACITY] = {};
    if (rtcGetDataChannelLabel(dc, label, sizeof label) < 0)
        label[0] = '\0';
    label[LABEL_CAPACITY - 1] = '\0';
    const auto *ref = static_cast<const PeerRef *>(ptr);
    Peer *peer = ref ? slot_check(ref) : nullptr;
    if (!peer)
        return; // a stale connection's channel is left alone
    const int32_t channel = std::strcmp(label, "fast") == 0 ? CHANNEL_FAST : CHANNEL_RELIABLE;
    if (peer->dc[channel] >= 0) {
        // The connection has its channel of this kind: one more would take over its
        // traffic and stay behind unreferenced, so it is closed instead.
        pthread_mutex_unlock(&ref->ctx->peers_lock);
        rtcDeleteDataChannel(dc);
        return;
    }
    peer->dc[channel] = dc;
    register_dc_callbacks(dc, peer_ref_of(ref->ctx, ref->peer));
    pthread_mutex_unlock(&ref->ctx->peers_lock);
}

void dc_on_open(int dc, void *ptr)
{
    const auto *ref = static_cast<const PeerRef *>(ptr);
    Peer *peer = ref ? slot_check(ref) : nullptr;
    if (!peer)
        return;
    peer->dc_open[channel_of(peer, dc)] = 1;
    if (peer->dc_open[CHANNEL_RELIABLE] && peer->dc_open[CHANNEL_FAST] && !peer->open_reported) {
        peer->open_reported = 1;
        queue_push(ref->ctx, NET_EVENT_OPEN, ref->peer, ref->generation, 0, nullptr, 0);
        // Under the same lock as the open, so no later message can overtake them.
        slot_flush_held(ref->ctx, ref->peer);
    }
    pthread_mutex_unlock(&ref->ctx->peers_lock);
}

void dc_on_closed(int, void *ptr)
{
    report_closed(static_cast<const PeerRef *>(ptr));
}

void dc_on_message(int dc, const char *message, int size, void *ptr)
{
    if (size < 0)
        return; // text is not game traffic
    const auto *ref = static_cast<const PeerRef *>(ptr);
    Peer *peer = ref ? slot_check(ref) : nullptr;
    if (!peer)
        return;
    const int32_t channel = channel_of(peer, dc);
    const auto *bytes = reinterpret_cast<const uint8_t *>(message);
    if (peer->open_reported) {
        queue_push(ref->ctx, NET_EVENT_MESSAGE, ref->peer, ref->generation, channel, bytes, size);
    } else if (!peer->closed_reported && !slot_hold_message(peer, channel, bytes, size)) {
        // Far more than a peer says before its channels are open: end it.
        slot_drop_held(peer);
        peer->closed_reported = 1;
        queue_push(ref->ctx, NET_EVENT_CLOSED, ref->peer, ref->generation, 0, nullptr, 0);
    }
    pthread_mutex_unlock(&ref->ctx->peers_lock);
}

void register_pc_callbacks(int pc, PeerRef *ref)
{
    rtcSetUserPointer(pc, ref);
    rtcSetLocalDescriptionCallback(pc, pc_on_local_description);
    rtcSetLocalCandidateCallback(pc, pc_on_local_candidate);
    rtcSetStateChangeCallback(pc, pc_on_state_change);
    rtcSetDataChannelCallback(pc, pc_on_data_channel);
}

void register_dc_callbacks(int dc, PeerRef *ref)
{
    rtcSetUserPointer(dc, ref);
    rtcSetOpenCallback(dc, dc_on_open);
    rtcSetClosedCallback(dc, dc_on_closed);
    rtcSetMessageCallback(dc, dc_on_message);
}
