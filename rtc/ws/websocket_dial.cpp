// The client side's way to an open TCP connection: name resolution (off the loop
// when it may block), then a non-blocking connect to each address in turn until one
// answers; the TLS and HTTP handshakes follow in websocket.cpp.
#include "rtc/core/dispatch.h"
#include "rtc/core/log.h"
#include "rtc/core/sockets.h"
#include "rtc/ws/websocket.h"

#include <utility>

namespace rtc::ws {

std::shared_ptr<WebSocket> WebSocket::create_client(Url url, SocketOptions options)
{
    auto socket = std::shared_ptr<WebSocket>(new WebSocket(false, options));
    socket->url_ = std::move(url);
    return socket;
}

// The first address's connection, opened on the caller's thread; closed here should
// the loop drop the task that carries it.
struct WebSocket::EarlyDial {
    int fd = -1;
    std::string error; // the first address failed at once
    EarlyDial() = default;
    EarlyDial(const EarlyDial &) = delete;
    EarlyDial &operator=(const EarlyDial &) = delete;
    ~EarlyDial()
    {
        if (fd >= 0)
            sys::close_socket(fd);
    }
};

void WebSocket::start_dialling()
{
    auto me = self();
    std::vector<Address> addresses;
    if (resolve_numeric(url_.host, url_.port, addresses)) {
        // Dialled at once: in a fresh process the TCP handshake and the peer's accept
        // then overlap the I/O thread's start instead of waiting for it.
        auto early = std::make_shared<EarlyDial>();
        RTC_LOG_DEBUG("ws %d: connecting to %s", id(), address_text(addresses.front()).c_str());
        early->fd = start_connect(addresses.front(), early->error);
        loop::post([me, addresses = std::move(addresses), early]() mutable {
            me->begin_connect(std::move(addresses), {}, std::move(early));
        });
        return;
    }
    // DNS may block: resolve on the dispatch pool, connect on the loop.
    dispatch::run_detached([me] {
        std::string error;
        auto addresses = resolve(me->url_.host, me->url_.port, error);
        loop::post([me, addresses = std::move(addresses), error = std::move(error)]() mutable {
            me->begin_connect(std::move(addresses), std::move(error));
        });
    });
}

void WebSocket::begin_connect(std::vector<Address> addresses, std::string resolve_error,
                              std::shared_ptr<EarlyDial> early)
{
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Resolving)
            return; // closed meanwhile
        state_ = State::Connecting;
    }
    if (addresses.empty()) {
        fail(resolve_error);
        return;
    }
    arm_timer(options_.handshake_timeout, "connection timed out");
    addresses_ = std::move(addresses);
    next_address_ = 0;
    if (early) {
        next_address_ = 1;
        if (early->fd >= 0) {
            fd_ = std::exchange(early->fd, -1);
            watch_socket(false, true);
            return;
        }
        last_connect_error_ = early->error;
    }
    connect_next();
}

void WebSocket::connect_next()
{
    while (next_address_ < addresses_.size()) {
        const Address &address = addresses_[next_address_++];
        RTC_LOG_DEBUG("ws %d: connecting to %s", id(), address_text(address).c_str());
        fd_ = start_connect(address, last_connect_error_);
        if (fd_ < 0)
            continue;
        watch_socket(false, true);
        return;
    }
    fail(last_connect_error_.empty() ? "connection failed" : last_connect_error_);
}

// The socket became writable or failed while connecting.
void WebSocket::on_connect_result()
{
    int error = connect_result(fd_);
    if (error == 0) {
        {
            std::lock_guard lock(mutex_);
            remote_address_ = address_text(addresses_[next_address_ - 1]);
        }
        on_connected();
        return;
    }
    last_connect_error_ = connect_error_text(error);
    {
        std::lock_guard lock(mutex_);
        close_socket_locked();
    }
    connect_next();
}

void WebSocket::on_connected()
{
    std::string error;
    auto stream = url_.secure ? make_tls_client_stream(fd_, url_.host, error) : make_plain_stream(fd_);
    if (!stream) {
        fail(error);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stream_ = std::move(stream);
        state_ = State::TlsHandshake;
    }
    if (advance_tls())
        flush();
    update_interest();
}

} // namespace rtc::ws
