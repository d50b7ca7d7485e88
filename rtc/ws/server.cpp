/*
 * Accepts TCP connections on a listening socket watched by the I/O loop and wraps each one in a
 * plain or TLS WebSocket. Each new socket waits in a pending list until its handshake callback
 * reports. accept_all drains the listener, shed_for drops older pending handshakes to make room,
 * and admit records the newcomer in three structures that forget updates together. on_handshake
 * discards a failed handshake or passes a successful one to hand_out, which registers it and calls
 * the application. close() tears the listener and the pending handshakes down on the loop.
 */
#include "rtc/ws/server.h"

#include "rtc/core/log.h"
#include "rtc/core/loop.h"
#include "rtc/core/registry.h"
#include "rtc/ws/socket.h"

#include <cerrno>

namespace rtc::ws {
namespace {

// Closes a connection whose hand-out never ran (the server was deleted first).
struct HandOff {
    std::shared_ptr<WebSocket> socket;
    bool delivered = false;
    HandOff(const HandOff &) = delete;
    HandOff &operator=(const HandOff &) = delete;
    explicit HandOff(std::shared_ptr<WebSocket> s) : socket(std::move(s)) {}
    ~HandOff()
    {
        // Runs when the last shared copy goes away. If the application callback never ran, the
        // socket is taken out of the registry, its callbacks are disabled and it is closed,
        // instead of staying registered with its callbacks paused.
        if (delivered)
            return;
        registry::remove(socket->id());
        socket->disable_callbacks();
        socket->close();
    }
};

} // namespace

std::shared_ptr<WebSocketServer> WebSocketServer::create(const rtcWsServerConfiguration &config,
                                                         rtcWebSocketClientCallbackFunc callback, std::string &error)
{
    auto server = std::shared_ptr<WebSocketServer>(new WebSocketServer());
    server->client_callback_ = callback;
    // Zero or a negative value keeps the default message limit. For the time-out, zero keeps the
    // default and a negative value is stored as 0 ms.
    if (config.maxMessageSize > 0)
        server->options_.max_message_size = static_cast<size_t>(config.maxMessageSize);
    if (config.connectionTimeout > 0)
        server->options_.handshake_timeout = std::chrono::milliseconds(config.connectionTimeout);
    else if (config.connectionTimeout < 0)
        server->options_.handshake_timeout = std::chrono::milliseconds(0);
    // TLS is set up before binding, so a bad certificate or key fails without taking the port.
    if (config.enableTls) {
        server->tls_ = make_tls_server_context(config.certificatePemFile, config.keyPemFile, config.keyPemPass, error);
        if (!server->tls_)
            return nullptr;
    }
    server->listen_fd_ = listen_tcp(config.bindAddress, config.port, error);
    if (server->listen_fd_ < 0)
        return nullptr;
    // Read back from the socket, so with port 0 the port that the system picked is reported.
    server->port_ = local_port(server->listen_fd_);
    return server;
}

WebSocketServer::~WebSocketServer()
{
    if (listen_fd_ >= 0) {
        loop::unwatch(listen_fd_);
        sys::close_socket(listen_fd_);
    }
}

void WebSocketServer::start()
{
    auto self = std::static_pointer_cast<WebSocketServer>(shared_from_this());
    RTC_LOG_INFO("ws server %d: listening on port %u", id(), port_);
    // Watching starts on the loop thread. The captured pointer keeps the server alive while its
    // listener is watched, and a close() that has already run there leaves nothing to watch.
    loop::post([self] {
        if (self->closed_)
            return;
        loop::watch(self->listen_fd_, true, false, [self](short) { self->accept_all(); });
    });
}

namespace {

// Pending handshakes are counted per source: an IPv4 address, or the /64 an IPv6
// host usually holds all of (an IPv4-mapped address counts as its IPv4 one).
std::string source_of(const sockaddr_storage &address)
{
    // For example, an IPv4 address gives its 4 bytes; an IPv6 address gives its first 8 bytes,
    // which are shared by its whole /64; an IPv4-mapped address gives the same 4 bytes as the
    // plain IPv4 one. Any other family gives the empty key, one bucket for all.
    if (address.ss_family == AF_INET) {
        auto &in = reinterpret_cast<const sockaddr_in &>(address);
        return std::string(reinterpret_cast<const char *>(&in.sin_addr), 4);
    }
    if (address.ss_family == AF_INET6) {
        auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        const char *bytes = reinterpret_cast<const char *>(&in6.sin6_addr);
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr))
            return std::string(bytes + 12, 4);
        return std::string(bytes, 8);
    }
    return {};
}

} // namespace

void WebSocketServer::accept_all()
{
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int fd = sys::accept_socket(listen_fd_, reinterpret_cast<sockaddr *>(&address), &length);
        if (fd < 0) {
            int error = sys::last_error();
            // These errors concern only the one failed connection, so accepting goes on.
            // Would-block means the backlog is empty; any other error is logged, rate-limited, and
            // ends this round.
            if (error == EINTR || error == ECONNABORTED || error == ECONNRESET)
                continue;
            if (!sys::would_block(error))
                RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "ws server %d: accept failed: %s", id(),
                                     sys::error_text(error).c_str());
            return;
        }
        std::string source = source_of(address);
        shed_for(source);
        admit(fd, std::move(source), address_text(Address{address, length}));
    }
}

// Makes room for one more pending handshake from `source`.
void WebSocketServer::shed_for(const std::string &source)
{
    auto now = std::chrono::steady_clock::now();
    // Step 1, only once at least half the slots are taken: drop from the front every handshake
    // older than busy_handshake_limit. The list is in admission order, so the loop stops at the
    // first younger one.
    if (handshaking_.size() >= max_pending_handshakes / 2)
        while (!handshaking_.empty() && now - handshaking_.front().since > busy_handshake_limit)
            shed(handshaking_.begin(), "handshake too slow while busy");
    auto count = pending_per_source_.find(source);
    // Step 2: a source that already has 256 pending handshakes loses its own oldest one, so one
    // address cannot push out other addresses' handshakes.
    if (count != pending_per_source_.end() && count->second >= max_pending_per_source) {
        for (auto it = handshaking_.begin(); it != handshaking_.end(); ++it)
            if (it->source == source) {
                shed(it, "too many pending handshakes from one address");
                break;
            }
    }
    // Step 3: if the list is still full, the oldest handshake of all goes, so admit never takes
    // the list past max_pending_handshakes.
    if (handshaking_.size() >= max_pending_handshakes)
        shed(handshaking_.begin(), "too many pending handshakes");
}

void WebSocketServer::shed(PendingList::iterator pending, const char *why)
{
    RTC_LOG_RATE_LIMITED(RTC_LOG_INFO, "ws server %d: %s, oldest dropped", id(), why);
    forget(pending)->drop();
}

std::shared_ptr<WebSocket> WebSocketServer::forget(PendingList::iterator pending)
{
    // Moved out first so that the socket outlives the erased entry and can be returned to the
    // caller.
    auto socket = std::move(pending->socket);
    pending_by_socket_.erase(socket.get());
    auto count = pending_per_source_.find(pending->source);
    // A count is erased when it reaches zero, so the map holds only sources that have pending
    // handshakes.
    if (count != pending_per_source_.end() && --count->second == 0)
        pending_per_source_.erase(count);
    handshaking_.erase(pending);
    return socket;
}

void WebSocketServer::admit(int fd, std::string source, std::string remote_address)
{
    tune_connected_socket(fd);
    std::string error;
    std::unique_ptr<Stream> stream = tls_ ? make_tls_server_stream(fd, tls_, error) : make_plain_stream(fd);
    if (!stream) {
        RTC_LOG_WARNING("ws server %d: %s", id(), error.c_str());
        sys::close_socket(fd);
        return;
    }
    // The callback holds only a weak pointer, so pending handshakes do not keep the server alive.
    // Once the server is gone, a connection that opened is closed at once.
    std::weak_ptr<Entity> weak = weak_from_this();
    auto socket = WebSocket::create_accepted(fd, std::move(stream), options_, std::move(remote_address),
                                             [weak](const std::shared_ptr<WebSocket> &s, bool open) {
                                                 if (auto self = std::static_pointer_cast<WebSocketServer>(weak.lock()))
                                                     self->on_handshake(s, open);
                                                 else if (open)
                                                     s->close();
                                             });
    // The count, the list entry and the iterator map are filled in before start() sets the
    // handshake going. A list is used because the stored iterator stays valid while other entries
    // are erased.
    ++pending_per_source_[source];
    handshaking_.push_back({socket, std::move(source), std::chrono::steady_clock::now()});
    pending_by_socket_[socket.get()] = std::prev(handshaking_.end());
    socket->start();
}

// Loop thread.
void WebSocketServer::on_handshake(const std::shared_ptr<WebSocket> &socket, bool open)
{
    // Reached for failures and successes alike. The entry may already be gone, shed or cleared by
    // close(); then there is nothing to forget.
    if (auto it = pending_by_socket_.find(socket.get()); it != pending_by_socket_.end())
        forget(it->second);
    if (!open)
        return;
    if (closed_ || callbacks_disabled()) {
        socket->close();
        return;
    }
    hand_out(socket);
}

// Registers the new socket and tells the application; the socket's own callbacks
// wait until the application has seen its id and set them. Unlike the sockets' own
// callbacks, this one always runs on the pool: an application may take its time to
// set a newcomer up, and every other connection's I/O goes on meanwhile.
void WebSocketServer::hand_out(const std::shared_ptr<WebSocket> &socket)
{
    int socket_id = registry::add(socket);
    if (socket_id < 0) {
        socket->close();
        return;
    }
    // Paused before the application runs, so no socket event reaches it ahead of the new-client
    // callback.
    socket->pause_callbacks();
    auto hand_off = std::make_shared<HandOff>(socket);
    emit([this, hand_off, socket_id](void *user_pointer) {
        if (client_callback_)
            client_callback_(id(), socket_id, user_pointer);
        // Marked before the resume, so when the hand-off is destroyed afterwards the socket stays
        // open.
        hand_off->delivered = true;
        hand_off->socket->resume_callbacks();
    });
}

void WebSocketServer::close()
{
    auto self = std::static_pointer_cast<WebSocketServer>(shared_from_this());
    loop::post([self] {
        if (self->closed_)
            return;
        self->closed_ = true;
        if (self->listen_fd_ >= 0) {
            loop::unwatch(self->listen_fd_);
            sys::close_socket(self->listen_fd_);
            self->listen_fd_ = -1;
        }
        // Emptied before the sockets are closed, so no count or stored iterator still refers to
        // the handshakes being closed; clear() leaves the moved-from list empty.
        auto pending = std::move(self->handshaking_);
        self->handshaking_.clear();
        self->pending_by_socket_.clear();
        self->pending_per_source_.clear();
        for (auto &entry : pending)
            entry.socket->close();
    });
}

} // namespace rtc::ws
