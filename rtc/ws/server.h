// A WebSocket server: a listening socket on the I/O loop whose accepted
// connections become WebSocket objects once their upgrade handshake succeeded.
#pragma once

#include "rtc/core/entity.h"
#include "rtc/ws/stream.h"
#include "rtc/ws/websocket.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace rtc::ws {

constexpr size_t max_pending_handshakes = 1024; // half-open connections one server holds; more are dropped

class WebSocketServer final : public Entity {
public:
    // Binds at once, so a taken port fails here. Null with `error` set on failure.
    static std::shared_ptr<WebSocketServer> create(const rtcWsServerConfiguration &config,
                                                   rtcWebSocketClientCallbackFunc callback, std::string &error);
    ~WebSocketServer() override;

    void start(); // once registered
    uint16_t port() const { return port_; }
    void close() override;

private:
    WebSocketServer() = default;
    void accept_all();
    void on_handshake(const std::shared_ptr<WebSocket> &socket, bool open);
    void hand_out(const std::shared_ptr<WebSocket> &socket);

    rtcWebSocketClientCallbackFunc client_callback_ = nullptr;
    std::shared_ptr<TlsServerContext> tls_;
    SocketOptions options_;
    uint16_t port_ = 0;
    // Loop thread only.
    int listen_fd_ = -1;
    bool closed_ = false;
    std::set<std::shared_ptr<WebSocket>> handshaking_;
};

} // namespace rtc::ws
