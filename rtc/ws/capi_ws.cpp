// The C functions of the WebSocket client and server.
#include "rtc/core/log.h"
#include "rtc/core/registry.h"
#include "rtc/rtc.h"
#include "rtc/ws/server.h"
#include "rtc/ws/stream.h"
#include "rtc/ws/url.h"
#include "rtc/ws/websocket.h"

#include <cstring>

using namespace rtc;
using namespace rtc::ws;

namespace {

// Hook body registered by rtcCreateWebSocket under a name; it releases the TLS cache.
void release_ws_state()
{
    release_tls_cache();
}

} // namespace

extern "C" {

int rtcCreateWebSocket(const char *url)
{
    if (!url)
        return RTC_ERR_INVALID;
    auto parsed = parse_url(url);
    if (!parsed) {
        RTC_LOG_ERROR("invalid WebSocket URL: %.200s", url);
        return RTC_ERR_INVALID;
    }
    // Registered on each client creation, before the socket is made.
    add_cleanup_hook("WebSocket TLS store", release_ws_state);
    auto socket = WebSocket::create_client(std::move(*parsed), SocketOptions{});
    // A negative id means the registry did not take the socket, and the call reports a failure.
    int id = registry::add(socket);
    if (id < 0)
        return RTC_ERR_FAILURE;
    // The socket starts only after it has an id.
    socket->start();
    return id;
}

int rtcDeleteWebSocket(int ws)
{
    return delete_entity<WebSocket>(ws);
}

int rtcGetWebSocketRemoteAddress(int ws, char *buffer, int size)
{
    auto socket = registry::get_as<WebSocket>(ws);
    if (!socket)
        return RTC_ERR_INVALID;
    const std::string address = socket->remote_address();
    if (address.empty())
        return RTC_ERR_NOT_AVAIL;
    if (!buffer || size < 0 || address.size() + 1 > size_t(size))
        return RTC_ERR_TOO_SMALL;
    std::memcpy(buffer, address.c_str(), address.size() + 1);
    return int(address.size() + 1);
}

int rtcCreateWebSocketServer(const rtcWsServerConfiguration *config, rtcWebSocketClientCallbackFunc cb)
{
    // A null config means all-zero members, which the header defines as the defaults.
    rtcWsServerConfiguration defaults{};
    std::string error;
    auto server = WebSocketServer::create(config ? *config : defaults, cb, error);
    if (!server) {
        RTC_LOG_ERROR("WebSocket server: %s", error.c_str());
        return RTC_ERR_FAILURE;
    }
    int id = registry::add(server);
    if (id < 0) {
        // A server the registry refused cannot be reached by id, so it is closed here.
        server->close();
        return RTC_ERR_FAILURE;
    }
    server->start();
    return id;
}

int rtcDeleteWebSocketServer(int wsserver)
{
    return delete_entity<WebSocketServer>(wsserver);
}

int rtcGetWebSocketServerPort(int wsserver)
{
    auto server = registry::get_as<WebSocketServer>(wsserver);
    // Returns the port, or RTC_ERR_INVALID for an unknown id.
    return server ? server->port() : RTC_ERR_INVALID;
}

} // extern "C"
