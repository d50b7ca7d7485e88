// The agent behind agent.h: a Session driven by the library's loop, with real
// sockets, timers and callbacks. Lock order: callback_mutex_ (loop thread only)
// before mutex_; mutex_ before the mux's lock and the loop's. No user callback
// runs under mutex_.
#pragma once

#include "rtc/core/log.h"
#include "rtc/core/loop.h"
#include "rtc/ice/agent.h"
#include "rtc/ice/deferred_sends.h"
#include "rtc/ice/mux.h"
#include "rtc/ice/random.h"
#include "rtc/ice/server_url.h"
#include "rtc/ice/session.h"
#include "rtc/ice/udp_socket.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <shared_mutex>

namespace rtc::ice {

constexpr size_t ufrag_length = 8; // 48 random bits; RFC 8445 asks for at least 24
constexpr size_t pwd_length = 24;  // 144 random bits; RFC 8445 asks for at least 128

class AgentImpl final : public Agent,
                        public MuxClient,
                        public DeferredSender,
                        public std::enable_shared_from_this<AgentImpl> {
public:
    AgentImpl(const AgentConfig &config, AgentCallbacks callbacks)
        : config_(config)
        , callbacks_(std::move(callbacks))
        , session_(random_ice_chars(ufrag_length), random_ice_chars(pwd_length), random_u64())
    {
        for (const auto &url : config.servers) {
            std::string why;
            if (auto server = parse_ice_server(url, &why))
                servers_.push_back(*server);
            else
                RTC_LOG_WARNING("ICE server \"%s\" ignored: %s", url.c_str(), why.c_str());
        }
    }

    ~AgentImpl() override { close(); }

    const std::string &local_ufrag() const override { return session_.local_ufrag(); }
    const std::string &local_pwd() const override { return session_.local_pwd(); }

    void set_controlling(bool controlling) override
    {
        std::lock_guard lock(mutex_);
        session_.set_controlling(controlling);
        flush_locked();
    }

    void set_remote_credentials(const std::string &ufrag, const std::string &pwd) override
    {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            session_.set_remote_credentials(Clock::now(), ufrag, pwd);
            flush_locked();
        }
        post_delivery();
    }

    void gather() override;

    bool add_remote_candidate(const std::string &line) override
    {
        std::string why;
        auto candidate = parse_candidate(line, &why);
        if (!candidate) {
            RTC_LOG_INFO("remote candidate ignored (%s): %s", why.c_str(), line.c_str());
            return false;
        }
        bool added;
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return false;
            added = session_.add_remote_candidate(Clock::now(), *candidate);
            flush_locked();
        }
        post_delivery();
        return added;
    }

    void set_remote_gathering_done() override
    {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            session_.set_remote_gathering_done(Clock::now());
            flush_locked();
        }
        post_delivery();
    }

    bool send(const uint8_t *data, size_t size) override
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        bool sent = session_.send(Clock::now(), data, size);
        flush_locked();
        return sent;
    }

    AgentState state() const override
    {
        std::lock_guard lock(mutex_);
        return closed_ ? AgentState::Closed : session_.state();
    }

    void close() override;

    void on_mux_datagram(int fd, const Address &from, const uint8_t *data, size_t size) override
    {
        Delivery delivery;
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            session_.on_datagram(Clock::now(), fd, from, data, size, delivery);
            flush_locked();
        }
        deliver(delivery.data, delivery.size);
    }

    bool owns_transaction(const TransactionId &id) override
    {
        std::lock_guard lock(mutex_);
        return !closed_ && session_.owns_transaction(id);
    }

    std::shared_lock<std::shared_mutex> open_send_gate() override;

private:
    // Datagrams go out now, or, inside a hold of deferred_sends, when it ends.
    void flush_locked(bool may_defer = true);
    void arm_timer_locked();
    void post_delivery();
    void deliver(const uint8_t *data, size_t size);
    void on_timer();
    void on_readable(int fd);
    void watch(int fd);

    const AgentConfig config_;
    const AgentCallbacks callbacks_;
    std::vector<IceServer> servers_;

    mutable std::mutex mutex_; // guards everything below except callback_mutex_
    Session session_;
    std::vector<UdpSocket> sockets_; // our own: the host socket without mux, TURN sockets
    std::shared_ptr<MuxSocket> mux_;
    Address routed_to_;           // the remote address last routed to us on mux_,
    uint64_t routed_version_ = 0; // at this version of its routes (0: none)
    loop::TimerId timer_ = 0;
    std::optional<TimePoint> timer_at_;
    std::deque<SessionEvent> events_;
    bool delivery_posted_ = false;
    bool gathered_ = false;
    std::atomic<bool> closed_{false};
    // Held shared while a deferred datagram is sent without mutex_, and exclusively
    // to set closed_: once that is set, no send uses a socket that is about to close.
    std::shared_mutex send_gate_;

    std::mutex callback_mutex_; // held on the loop thread while user callbacks run
};

} // namespace rtc::ice
