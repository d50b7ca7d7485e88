// A WebSocket server: a listening socket on the I/O loop whose accepted
// connections become WebSocket objects once their upgrade handshake succeeded.
#pragma once

#include "rtc/core/entity.h"
#include "rtc/ws/stream.h"
#include "rtc/ws/websocket.h"

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace rtc::ws {

// Connections that have not finished their upgrade yet. A newcomer past either limit
// sheds the oldest pending handshake (of its own address first), never itself: real
// clients finish in milliseconds, so the oldest are the ones that stall on purpose.
constexpr size_t max_pending_handshakes = 1024;
constexpr size_t max_pending_per_source = 256; // one IPv4 address or IPv6 /64: a quarter of the slots
// Once half the pending slots are taken, a handshake may last this long, not the full
// handshake time-out.
constexpr std::chrono::milliseconds busy_handshake_limit{3000};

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
    struct Pending {
        std::shared_ptr<WebSocket> socket;
        std::string source; // the address, or the /64 of an IPv6 one
        std::chrono::steady_clock::time_point since;
    };
    using PendingList = std::list<Pending>; // oldest first

    void accept_all();
    void admit(int fd, std::string source, std::string remote_address);
    void shed_for(const std::string &source);
    void shed(PendingList::iterator pending, const char *why);
    std::shared_ptr<WebSocket> forget(PendingList::iterator pending);
    void on_handshake(const std::shared_ptr<WebSocket> &socket, bool open);
    void hand_out(const std::shared_ptr<WebSocket> &socket);

    rtcWebSocketClientCallbackFunc client_callback_ = nullptr;
    std::shared_ptr<TlsServerContext> tls_;
    SocketOptions options_;
    uint16_t port_ = 0;
    // Loop thread only.
    int listen_fd_ = -1;
    bool closed_ = false;
    PendingList handshaking_;
    std::map<const WebSocket *, PendingList::iterator> pending_by_socket_;
    std::map<std::string, size_t> pending_per_source_;
};

} // namespace rtc::ws
