// The host's transport: a signaling server with 64 peer slots in host_net.
#include "net/callbacks.h"

#include <cstdio>
#include <cstring>

namespace {

bool peer_in_range(int32_t peer)
{
    return static_cast<uint32_t>(peer) < static_cast<uint32_t>(MAX_PEERS);
}

void copy_text(char (&to)[TEXT_COPY_CAPACITY], const char *from)
{
    std::snprintf(to, sizeof to, "%s", from ? from : "");
}

} // namespace

bool host_start(const HostConfig *cfg)
{
    return host_start_tls(cfg, nullptr);
}

bool host_start_tls(const HostConfig *cfg, const HostTls *tls)
{
    net_setup();
    NetContext *ctx = &host_net;
    // No callback of host_net can run yet (the server does not exist); the lock only
    // orders these writes before the callbacks' reads for the thread checker.
    pthread_mutex_lock(&ctx->peers_lock);
    ctx->is_host = 1;
    ctx->ice_port = cfg->ice_port;
    copy_text(ctx->advertise, cfg->advertise);
    // A restart keeps every slot's generation counting and drops what the last run
    // queued, so no event of an earlier run can match a new connection in its slot.
    queue_clear(ctx);
    for (Peer &peer : ctx->peers) {
        slot_take(&peer);
        peer.in_use = 0;
    }
    ctx->config = rtcConfiguration{};
    ctx->config.enableIceUdpMux = true; // every peer shares the one ICE port
    ctx->config.portRangeBegin = cfg->ice_port;
    ctx->config.portRangeEnd = cfg->ice_port;
    ctx->ice_server[0] = '\0';
    ctx->ice_servers[0] = nullptr;
    if (cfg->ice_server && cfg->ice_server[0]) {
        copy_text(ctx->ice_server, cfg->ice_server);
        ctx->ice_servers[0] = ctx->ice_server;
        ctx->config.iceServers = ctx->ice_servers;
        ctx->config.iceServersCount = 1;
    }
    pthread_mutex_unlock(&ctx->peers_lock);
    rtcWsServerConfiguration server = {};
    server.port = cfg->ws_port;
    if (tls) {
        // The library reads both files while it creates the server.
        server.enableTls = true;
        server.certificatePemFile = tls->cert_file;
        server.keyPemFile = tls->key_file;
    }
    ctx->ws_server = rtcCreateWebSocketServer(&server, host_on_client);
    return ctx->ws_server >= 0;
}

uint16_t host_listen_port()
{
    if (host_net.ws_server < 0)
        return 0;
    const int port = rtcGetWebSocketServerPort(host_net.ws_server);
    return port > 0 ? static_cast<uint16_t>(port) : 0;
}

namespace {

// Slots in use whose socket came from `source`; none for an unknown source.
int32_t slots_held_by(const NetContext *ctx, const char *source)
{
    int32_t held = 0;
    if (source[0] == '\0')
        return held;
    for (const Peer &peer : ctx->peers)
        if (peer.in_use && std::strcmp(peer.source, source) == 0)
            ++held;
    return held;
}

} // namespace

void host_on_client(int, int ws, void *)
{
    NetContext *ctx = &host_net;
    char remote[SOURCE_CAPACITY] = "";
    char source[SOURCE_CAPACITY] = "";
    const RemoteSource kind = rtcGetWebSocketRemoteAddress(ws, remote, sizeof remote) > 0
                                  ? source_of_remote_address(remote, source)
                                  : RemoteSource::unknown;
    pthread_mutex_lock(&ctx->peers_lock);
    if (kind == RemoteSource::loopback && !ctx->limit_loopback_sources)
        source[0] = '\0';
    const bool over_share = slots_held_by(ctx, source) >= ctx->slots_per_source_max;
    for (int32_t slot = 0; slot < MAX_PEERS && !over_share; ++slot) {
        Peer *peer = &ctx->peers[slot];
        if (peer->in_use)
            continue;
        slot_take(peer);
        peer->ws = ws;
        peer->taken_ms = monotonic_ms();
        std::memcpy(peer->source, source, sizeof source);
        register_ws_callbacks(ws, peer_ref_of(ctx, slot), false);
        pthread_mutex_unlock(&ctx->peers_lock);
        return;
    }
    pthread_mutex_unlock(&ctx->peers_lock);
    // A source over its share is told the same as everyone when all slots are taken.
    rtcSendMessage(ws, "full\n", -1);
    rtcDeleteWebSocket(ws);
}

bool host_poll(NetMessage *out)
{
    // Once a millisecond at most: a host drains many messages a frame.
    const int64_t now_ms = monotonic_ms();
    if (now_ms != host_net.deadlines_checked_ms) {
        host_net.deadlines_checked_ms = now_ms;
        expire_negotiations(&host_net, now_ms);
    }
    return queue_poll(&host_net, out);
}

void expire_negotiations(NetContext *ctx, int64_t now_ms)
{
    pthread_mutex_lock(&ctx->peers_lock);
    for (int32_t slot = 0; slot < MAX_PEERS; ++slot) {
        Peer *peer = &ctx->peers[slot];
        if (!peer->in_use || peer->open_reported || peer->closed_reported ||
            now_ms - peer->taken_ms < ctx->negotiation_timeout_ms)
            continue;
        // As a kick: the poll that hands the close out deletes the slot's objects.
        peer->closed_reported = 1;
        queue_push(ctx, NET_EVENT_CLOSED, slot, peer->generation, 0, nullptr, 0);
    }
    pthread_mutex_unlock(&ctx->peers_lock);
}

bool host_send(int32_t peer, uint32_t channel, const uint8_t *data, int32_t len)
{
    // Same guards as net_send: the channel indexes the slot's table, and a negative
    // length would be read as NUL-terminated text.
    if (!peer_in_range(peer) || channel > CHANNEL_FAST || len < 0)
        return false;
    NetContext *ctx = &host_net;
    pthread_mutex_lock(&ctx->peers_lock);
    const Peer &slot = ctx->peers[peer];
    bool sent = false;
    if (slot.in_use && slot.open_reported && !slot.closed_reported)
        sent = rtcSendMessage(slot.dc[channel], reinterpret_cast<const char *>(data), len) >= 0;
    pthread_mutex_unlock(&ctx->peers_lock);
    return sent;
}

void host_kick(int32_t peer)
{
    if (!peer_in_range(peer))
        return;
    NetContext *ctx = &host_net;
    pthread_mutex_lock(&ctx->peers_lock);
    Peer *slot = &ctx->peers[peer];
    if (slot->in_use && !slot->closed_reported) {
        slot->closed_reported = 1;
        queue_push(ctx, NET_EVENT_CLOSED, peer, slot->generation, 0, nullptr, 0);
    }
    pthread_mutex_unlock(&ctx->peers_lock);
}

void host_stop()
{
    NetContext *ctx = &host_net;
    if (ctx->ws_server >= 0)
        rtcDeleteWebSocketServer(ctx->ws_server);
    ctx->ws_server = -1;
    for (Peer &peer : ctx->peers) {
        pthread_mutex_lock(&ctx->peers_lock);
        if (!peer.in_use) {
            pthread_mutex_unlock(&ctx->peers_lock);
            continue;
        }
        const SlotObjects objects = slot_reset(&peer);
        pthread_mutex_unlock(&ctx->peers_lock);
        delete_slot_objects(objects);
    }
    rtcCleanup();
}
