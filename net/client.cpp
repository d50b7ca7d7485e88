// The client's transport: one connection to one host, in slot 0 of client_net.
#include "net/callbacks.h"

namespace {

constexpr int32_t CLIENT_SLOT = 0;

} // namespace

bool net_connect(const char *url)
{
    net_setup();
    net_disconnect(); // a connection that still exists goes without an event
    NetContext *ctx = &client_net;
    pthread_mutex_lock(&ctx->peers_lock);
    Peer *peer = &ctx->peers[CLIENT_SLOT];
    slot_take(peer); // keeps the generation a reset has already advanced
    ctx->config = rtcConfiguration{};
    peer->ws = rtcCreateWebSocket(url);
    if (peer->ws < 0) {
        peer->in_use = 0;
        pthread_mutex_unlock(&ctx->peers_lock);
        return false;
    }
    register_ws_callbacks(peer->ws, peer_ref_of(ctx, CLIENT_SLOT), true);
    peer->pc = rtcCreatePeerConnection(&ctx->config);
    register_pc_callbacks(peer->pc, peer_ref_of(ctx, CLIENT_SLOT));
    const int32_t ws = peer->ws;
    pthread_mutex_unlock(&ctx->peers_lock);
    // The socket may have opened before its open callback was registered.
    if (rtcIsOpen(ws))
        ws_on_open(ws, rtcGetUserPointer(ws));
    return true;
}

bool net_poll(NetMessage *out)
{
    return queue_poll(&client_net, out);
}

bool net_send(uint32_t channel, const uint8_t *data, int32_t len)
{
    // A channel past the two would index past the slot's table; a negative length
    // would make the library read the bytes as NUL-terminated text.
    if (channel > CHANNEL_FAST || len < 0)
        return false;
    NetContext *ctx = &client_net;
    pthread_mutex_lock(&ctx->peers_lock);
    const Peer &peer = ctx->peers[CLIENT_SLOT];
    bool sent = false;
    if (peer.in_use && peer.open_reported && !peer.closed_reported)
        sent = rtcSendMessage(peer.dc[channel], reinterpret_cast<const char *>(data), len) >= 0;
    pthread_mutex_unlock(&ctx->peers_lock);
    return sent;
}

void net_disconnect()
{
    NetContext *ctx = &client_net;
    pthread_mutex_lock(&ctx->peers_lock);
    Peer *peer = &ctx->peers[CLIENT_SLOT];
    if (!peer->in_use) {
        pthread_mutex_unlock(&ctx->peers_lock);
        return;
    }
    const SlotObjects objects = slot_reset(peer);
    pthread_mutex_unlock(&ctx->peers_lock);
    delete_slot_objects(objects);
}
