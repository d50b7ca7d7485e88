// The agent's public side: creation, gathering (sockets, interfaces, servers) and closing.
#include "rtc/ice/agent_impl.h"

#include "rtc/ice/interfaces.h"

namespace rtc::ice {

namespace {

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
    sys::start_sockets();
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

} // namespace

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

void AgentImpl::close()
{
    // What this thread still holds for us goes out while the sockets are open.
    deferred_sends::flush();
    std::shared_ptr<MuxSocket> mux;
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            session_.close();
            flush_locked(false); // the TURN releases go out before the sockets close
            {
                std::unique_lock gate(send_gate_);
                closed_ = true;
            }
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

std::shared_ptr<Agent> Agent::create(const AgentConfig &config, AgentCallbacks callbacks)
{
    return std::make_shared<AgentImpl>(config, std::move(callbacks));
}

} // namespace rtc::ice
