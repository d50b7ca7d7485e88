// Helpers for tests over real sockets on loopback: bounded waits, a raw signaling
// client that records what it receives, and a port nothing listens on.
#ifndef ZARVOLT_TESTS_NET_LOOPBACK_SUPPORT_H
#define ZARVOLT_TESTS_NET_LOOPBACK_SUPPORT_H

#include "net/net_context.h"
#include "rtc/core/sockets.h"
#include "rtc/rtc.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr auto LOOPBACK_WAIT = std::chrono::seconds(20); // generous: sanitizer builds are slow

// Re-checks cond until it holds or the deadline passes.
template <typename Cond>
bool wait_until(Cond cond, std::chrono::steady_clock::duration limit = LOOPBACK_WAIT)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A TCP port on 127.0.0.1 that nothing listens on, held bound but not listening for as
// long as this lives: a port let go could be taken meanwhile, even as the own port the
// kernel picks for the very connection that tries it, which then connects to itself.
class ClosedTcpPort {
public:
    ClosedTcpPort() : fd_(rtc::sys::open_socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~ClosedTcpPort()
    {
        if (fd_ >= 0)
            rtc::sys::close_socket(fd_);
    }
    ClosedTcpPort(const ClosedTcpPort &) = delete;
    ClosedTcpPort &operator=(const ClosedTcpPort &) = delete;
    uint16_t port() const { return port_; } // 0 when none could be had

private:
    int fd_;
    uint16_t port_ = 0;
};

inline std::string loopback_url(int port)
{
    return "ws://127.0.0.1:" + std::to_string(port) + "/";
}

// A plain signaling socket of the test's own, outside the transport.
class RawClient {
public:
    explicit RawClient(int port)
    {
        id_ = rtcCreateWebSocket(loopback_url(port).c_str());
        if (id_ < 0)
            return;
        rtcSetUserPointer(id_, this);
        // Messages first: a closed delivered before it is set drops what arrived ahead of it.
        rtcSetMessageCallback(id_, [](int, const char *m, int size, void *p) {
            std::string text = size < 0 ? std::string(m) : std::string(m, static_cast<size_t>(size));
            static_cast<RawClient *>(p)->note([&](RawClient &c) { c.texts_.push_back(std::move(text)); });
        });
        rtcSetOpenCallback(
            id_, [](int, void *p) { static_cast<RawClient *>(p)->note([](RawClient &c) { c.open_ = true; }); });
        rtcSetClosedCallback(
            id_, [](int, void *p) { static_cast<RawClient *>(p)->note([](RawClient &c) { c.closed_ = true; }); });
        rtcSetErrorCallback(id_, [](int, const char *, void *p) {
            static_cast<RawClient *>(p)->note([](RawClient &c) { c.closed_ = true; });
        });
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;
    // The library is cleaned up (rtcCleanup) before clients are destroyed, so no callback outlives one.

    int id() const { return id_; }
    bool is_open() const
    {
        std::lock_guard lock(mutex_);
        return open_;
    }
    bool is_closed() const
    {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    std::vector<std::string> texts() const
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    void close()
    {
        if (id_ >= 0)
            rtcDeleteWebSocket(id_);
    }

private:
    template <typename F>
    void note(F change)
    {
        std::lock_guard lock(mutex_);
        change(*this);
    }

    int id_ = -1;
    mutable std::mutex mutex_;
    bool open_ = false;
    bool closed_ = false;
    std::vector<std::string> texts_;
};

// Slots of a context seen under its lock.
inline int slots_in_use(NetContext *ctx)
{
    pthread_mutex_lock(&ctx->peers_lock);
    int n = 0;
    for (const Peer &p : ctx->peers)
        n += p.in_use;
    pthread_mutex_unlock(&ctx->peers_lock);
    return n;
}

inline Peer peer_snapshot(NetContext *ctx, int slot)
{
    pthread_mutex_lock(&ctx->peers_lock);
    Peer p = ctx->peers[slot];
    pthread_mutex_unlock(&ctx->peers_lock);
    return p;
}

#endif
