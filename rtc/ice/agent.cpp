// The agent: a Session driven by the library's loop, with real sockets, timers and
// the callbacks of agent.h. Lock order: callback_mutex_ (loop thread only) before
// mutex_; mutex_ before the mux's lock and the loop's. No user callback runs
// under mutex_.
#include "rtc/ice/agent.h"

#include "rtc/core/log.h"
#include "rtc/core/loop.h"
#include "rtc/ice/interfaces.h"
#include "rtc/ice/mux.h"
#include "rtc/ice/random.h"
#include "rtc/ice/server_url.h"
#include "rtc/ice/session.h"
#include "rtc/ice/udp_socket.h"

#include <atomic>
#include <deque>
#include <mutex>

#include <netdb.h>

namespace rtc::ice {

namespace {

constexpr size_t max_datagram = 65536;
constexpr int max_reads_per_wakeup = 64; // let other sockets and timers have a turn
constexpr size_t ufrag_length = 8;       // 48 random bits; RFC 8445 asks for at least 24
constexpr size_t pwd_length = 24;        // 144 random bits; RFC 8445 asks for at least 128

struct ResolvedServer {
    IceServer server;
    Address address;
};

std::optional<Address> resolve(const IceServer &server, std::optional<Family> prefer)
{
    if (auto numeric = Address::parse(server.host, server.port))
        return numeric;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    if (::getaddrinfo(server.host.c_str(), nullptr, &hints, &list) != 0 || !list) {
        RTC_LOG_WARNING("cannot resolve ICE server %s", server.host.c_str());
        return std::nullopt;
    }
    std::optional<Address> chosen;
    for (addrinfo *entry = list; entry; entry = entry->ai_next) {
        auto address = Address::from_sockaddr(entry->ai_addr, entry->ai_addrlen);
        if (!address)
            continue;
        address->port = server.port;
        if (!chosen || (prefer && address->family == *prefer && chosen->family != *prefer))
            chosen = address;
    }
    ::freeaddrinfo(list);
    return chosen;
}

class AgentImpl final : public Agent, public MuxClient, public std::enable_shared_from_this<AgentImpl> {
public:
    AgentImpl(const AgentConfig &config, AgentCallbacks callbacks)
        : config_(config), callbacks_(std::move(callbacks)),
          session_(random_ice_chars(ufrag_length), random_ice_chars(pwd_length), random_u64())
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

private:
    void flush_locked();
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
    loop::TimerId timer_ = 0;
    std::optional<TimePoint> timer_at_;
    std::deque<SessionEvent> events_;
    bool delivery_posted_ = false;
    bool gathered_ = false;
    std::atomic<bool> closed_{false};

    std::mutex callback_mutex_; // held on the loop thread while user callbacks run
};

void AgentImpl::gather()
{
    std::optional<Family> prefer;
    if (auto bind = Address::parse(config_.bind_address, 0))
        prefer = bind->family;
    std::vector<ResolvedServer> resolved;
    for (const auto &server : servers_)
        if (auto address = resolve(server, prefer))
            resolved.push_back({server, *address});

    {
        std::lock_guard lock(mutex_);
        if (gathered_ || closed_)
            return;
        gathered_ = true;
        std::vector<HostSocket> hosts;
        const UdpSocket *host = nullptr;
        if (config_.udp_mux) {
            mux_ = MuxSocket::acquire(config_.bind_address, config_.port_begin, config_.port_end);
            if (mux_) {
                mux_->add(session_.local_ufrag(), weak_from_this());
                host = &mux_->socket();
            }
        } else if (auto socket = UdpSocket::open(config_.bind_address, config_.port_begin, config_.port_end)) {
            watch(socket->fd());
            sockets_.push_back(std::move(*socket));
            host = &sockets_.back();
        }
        if (host) {
            HostSocket entry{host->fd(), {}};
            if (host->bound())
                entry.addresses.push_back(*host->bound());
            else
                entry.addresses = host_addresses(host->serves(Family::V4), host->serves(Family::V6));
            for (auto &address : entry.addresses)
                address.port = host->port();
            hosts.push_back(std::move(entry));
        } else {
            RTC_LOG_ERROR("ICE %s: no UDP socket, no host candidates", session_.local_ufrag().c_str());
        }

        std::vector<Address> stun_servers;
        std::vector<TurnTarget> turn_servers;
        for (const auto &r : resolved) {
            if (r.server.kind == IceServer::Kind::Stun) {
                stun_servers.push_back(r.address);
                continue;
            }
            // Each TURN allocation needs its own 5-tuple, so its own socket.
            auto bind = Address::parse(config_.bind_address, 0);
            std::string bind_address = bind && bind->family == r.address.family ? config_.bind_address : "";
            auto socket = UdpSocket::open(bind_address, 0, 0, r.address.family);
            if (!socket)
                continue;
            watch(socket->fd());
            turn_servers.push_back({socket->fd(), r.address, r.server.username, r.server.password});
            sockets_.push_back(std::move(*socket));
        }
        session_.start_gathering(Clock::now(), std::move(hosts), stun_servers, std::move(turn_servers));
        flush_locked();
    }
    post_delivery();
}

void AgentImpl::watch(int fd)
{
    std::weak_ptr<AgentImpl> weak = shared_from_this();
    loop::watch(fd, true, false, [weak, fd](short) {
        if (auto self = weak.lock())
            self->on_readable(fd);
    });
}

void AgentImpl::flush_locked()
{
    SessionOutput out = session_.take_output();
    for (const auto &datagram : out.datagrams) {
        if (mux_ && datagram.fd == mux_->socket().fd()) {
            mux_->route_address(datagram.to, session_.local_ufrag());
            mux_->socket().send_to(datagram.to, datagram.bytes.data(), datagram.bytes.size());
            continue;
        }
        for (const auto &socket : sockets_)
            if (socket.fd() == datagram.fd)
                socket.send_to(datagram.to, datagram.bytes.data(), datagram.bytes.size());
    }
    for (auto &event : out.events)
        events_.push_back(std::move(event));
    arm_timer_locked();
}

void AgentImpl::arm_timer_locked()
{
    auto deadline = closed_ ? std::nullopt : session_.deadline();
    if (deadline == timer_at_)
        return;
    if (timer_)
        loop::cancel_timer(timer_);
    timer_ = 0;
    timer_at_ = deadline;
    if (!deadline)
        return;
    std::weak_ptr<AgentImpl> weak = weak_from_this();
    timer_ = loop::add_timer(*deadline, [weak] {
        if (auto self = weak.lock())
            self->on_timer();
    });
}

void AgentImpl::on_timer()
{
    {
        std::lock_guard lock(mutex_);
        timer_ = 0;
        timer_at_.reset();
        if (closed_)
            return;
        session_.tick(Clock::now());
        flush_locked();
    }
    deliver(nullptr, 0);
}

void AgentImpl::on_readable(int fd)
{
    static thread_local std::vector<uint8_t> buffer(max_datagram);
    for (int i = 0; i < max_reads_per_wakeup; ++i) {
        Delivery delivery;
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            const UdpSocket *socket = nullptr;
            for (const auto &s : sockets_)
                if (s.fd() == fd)
                    socket = &s;
            size_t size = 0;
            Address from;
            if (!socket || !socket->receive(buffer.data(), buffer.size(), size, from))
                return;
            session_.on_datagram(Clock::now(), fd, from, buffer.data(), size, delivery);
            flush_locked();
        }
        deliver(delivery.data, delivery.size);
    }
}

void AgentImpl::post_delivery()
{
    {
        std::lock_guard lock(mutex_);
        if (events_.empty() || delivery_posted_ || closed_)
            return;
        delivery_posted_ = true;
    }
    std::weak_ptr<AgentImpl> weak = weak_from_this();
    loop::post([weak] {
        if (auto self = weak.lock())
            self->deliver(nullptr, 0);
    });
}

void AgentImpl::deliver(const uint8_t *data, size_t size)
{
    std::lock_guard callbacks(callback_mutex_);
    for (;;) {
        SessionEvent event;
        {
            std::lock_guard lock(mutex_);
            if (events_.empty()) {
                delivery_posted_ = false;
                break;
            }
            event = std::move(events_.front());
            events_.pop_front();
        }
        if (closed_)
            return;
        switch (event.kind) {
        case SessionEvent::Kind::Candidate:
            if (callbacks_.on_candidate)
                callbacks_.on_candidate(event.candidate);
            break;
        case SessionEvent::Kind::GatheringDone:
            if (callbacks_.on_gathering_done)
                callbacks_.on_gathering_done();
            break;
        case SessionEvent::Kind::State:
            if (callbacks_.on_state_change)
                callbacks_.on_state_change(event.state);
            break;
        }
    }
    if (data && !closed_ && callbacks_.on_data)
        callbacks_.on_data(data, size);
}

void AgentImpl::close()
{
    std::shared_ptr<MuxSocket> mux;
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            session_.close();
            flush_locked(); // the TURN releases go out before the sockets close
            closed_ = true;
            if (timer_)
                loop::cancel_timer(timer_);
            timer_ = 0;
            timer_at_.reset();
            // Readers check closed_ under mutex_ before touching a socket.
            for (auto &socket : sockets_)
                close_on_loop(std::move(socket));
            sockets_.clear();
            events_.clear();
            if (mux_)
                mux_->remove(session_.local_ufrag());
            mux = std::move(mux_);
        }
    }
    mux.reset(); // may close the shared socket, outside our lock
    // Wait for a callback running on the loop thread; from the loop thread itself
    // (a callback closing its own agent) no other callback can be running.
    if (!loop::in_loop_thread())
        std::lock_guard barrier(callback_mutex_);
}

} // namespace

std::shared_ptr<Agent> Agent::create(const AgentConfig &config, AgentCallbacks callbacks)
{
    return std::make_shared<AgentImpl>(config, std::move(callbacks));
}

const char *agent_state_name(AgentState state)
{
    switch (state) {
    case AgentState::New:
        return "new";
    case AgentState::Gathering:
        return "gathering";
    case AgentState::Checking:
        return "checking";
    case AgentState::Connected:
        return "connected";
    case AgentState::Disconnected:
        return "disconnected";
    case AgentState::Failed:
        return "failed";
    case AgentState::Closed:
        return "closed";
    }
    return "unknown";
}

} // namespace rtc::ice
