#include "rtc/ice/mux.h"

#include "rtc/core/dispatch.h"
#include "rtc/core/log.h"
#include "rtc/core/loop.h"

#include <condition_variable>
#include <map>

namespace rtc::ice {

namespace {

constexpr int max_batches_per_wakeup = 8;     // let other sockets and timers have a turn
constexpr size_t max_routed_addresses = 4096; // 64 peers with many candidates each, with room

constexpr auto release_wait = std::chrono::seconds(2); // a closing socket on the same port takes microseconds

// A port is open in the registry from acquire() until its socket is closed, so a
// new acquire of the same port waits for the old socket rather than failing to bind.
struct Registry {
    std::mutex mutex;
    std::condition_variable released;
    std::map<std::string, std::weak_ptr<MuxSocket>> sockets;
};

// Never destroyed: the I/O thread may still route a datagram while the process exits.
Registry &registry()
{
    static Registry &instance = *new Registry;
    return instance;
}

// The local ufrag of a check: USERNAME is "local:remote" from the receiver's side.
std::optional<std::string> request_ufrag(const StunMessage &message)
{
    if (message.cls != StunClass::Request || !message.username)
        return std::nullopt;
    auto colon = message.username->find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return message.username->substr(0, colon);
}

} // namespace

std::shared_ptr<MuxSocket> MuxSocket::acquire(const std::string &bind_address, uint16_t port_begin, uint16_t port_end)
{
    auto &r = registry();
    std::string key = bind_address + "|" + std::to_string(port_begin) + "-" + std::to_string(port_end);
    std::unique_lock lock(r.mutex);
    if (auto found = r.sockets.find(key); found != r.sockets.end()) {
        if (auto existing = found->second.lock())
            return existing;
        // Its last user is closing it right now; the loop thread finishes that, so
        // it cannot wait for itself.
        if (!loop::in_loop_thread())
            r.released.wait_for(lock, release_wait, [&] { return r.sockets.count(key) == 0; });
    }
    auto socket = UdpSocket::open(bind_address, port_begin, port_end);
    if (!socket)
        return nullptr;
    auto mux = std::shared_ptr<MuxSocket>(new MuxSocket(std::move(*socket)), [key](MuxSocket *closing) {
        UdpSocket socket = closing->take_socket();
        delete closing;
        close_on_loop(std::move(socket), [key] {
            auto &r = registry();
            {
                std::lock_guard lock(r.mutex);
                r.sockets.erase(key);
            }
            r.released.notify_all();
        });
    });
    std::weak_ptr<MuxSocket> weak = mux;
    loop::watch(mux->socket_.fd(), true, false, [weak](short) {
        if (auto self = weak.lock())
            self->on_readable();
    });
    r.sockets[key] = mux;
    RTC_LOG_INFO("ICE mux socket on port %u", mux->socket_.port());
    return mux;
}

void MuxSocket::add(const std::string &ufrag, std::weak_ptr<MuxClient> client)
{
    std::lock_guard lock(mutex_);
    by_ufrag_[ufrag] = std::move(client);
}

void MuxSocket::remove(const std::string &ufrag)
{
    std::lock_guard lock(mutex_);
    by_ufrag_.erase(ufrag);
    if (std::erase_if(by_address_, [&](const auto &entry) { return entry.second == ufrag; }) > 0)
        route_version_.fetch_add(1, std::memory_order_release);
}

uint64_t MuxSocket::route_address(const Address &remote, const std::string &ufrag)
{
    std::lock_guard lock(mutex_);
    auto found = by_address_.find(remote);
    if (found != by_address_.end()) {
        if (found->second != ufrag) {
            found->second = ufrag;
            route_version_.fetch_add(1, std::memory_order_release);
        }
        return route_version_.load(std::memory_order_relaxed);
    }
    if (by_address_.size() >= max_routed_addresses) {
        // Forget entries of agents that are gone before refusing a new one.
        if (std::erase_if(by_address_, [&](const auto &entry) { return by_ufrag_.count(entry.second) == 0; }) > 0)
            route_version_.fetch_add(1, std::memory_order_release);
        if (by_address_.size() >= max_routed_addresses)
            return 0; // refused: no version, so the agent asks again with its next datagram
    }
    by_address_.emplace(remote, ufrag);
    return route_version_.fetch_add(1, std::memory_order_release) + 1;
}

size_t MuxSocket::client_count() const
{
    std::lock_guard lock(mutex_);
    return by_ufrag_.size();
}

std::shared_ptr<MuxClient> MuxSocket::route(const Address &from, const uint8_t *data, size_t size)
{
    StunMessage message;
    bool stun = looks_like_stun(data, size) && stun_parse(data, size, message);
    std::vector<std::shared_ptr<MuxClient>> candidates;
    {
        std::lock_guard lock(mutex_);
        if (stun) {
            if (auto ufrag = request_ufrag(message)) {
                auto found = by_ufrag_.find(*ufrag);
                return found == by_ufrag_.end() ? nullptr : found->second.lock();
            }
        }
        std::shared_ptr<MuxClient> of_address;
        auto found = by_address_.find(from);
        if (found != by_address_.end()) {
            auto client = by_ufrag_.find(found->second);
            if (client != by_ufrag_.end())
                of_address = client->second.lock();
        }
        if (!stun) // most datagrams: no list of candidates to allocate
            return of_address;
        if (of_address)
            candidates.push_back(std::move(of_address));
        // Answers: ask the agent of this address first, then the others (a STUN
        // server answers every agent from the same address).
        for (auto &[ufrag, weak] : by_ufrag_)
            if (auto strong = weak.lock())
                candidates.push_back(std::move(strong));
    }
    for (auto &client : candidates)
        if (client->owns_transaction(message.transaction_id))
            return client;
    return nullptr;
}

void MuxSocket::on_readable()
{
    static thread_local DatagramReader reader;
    for (int i = 0; i < max_batches_per_wakeup; ++i) {
        for (const Datagram &datagram : reader.read(socket_.fd())) {
            if (auto client = route(datagram.from, datagram.data, datagram.size))
                client->on_mux_datagram(socket_.fd(), datagram.from, datagram.data, datagram.size);
            else
                RTC_LOG_RATE_LIMITED(RTC_LOG_DEBUG, "ICE mux: datagram from %s for no agent",
                                     datagram.from.to_string().c_str());
            dispatch::run_hosted(); // this datagram's callbacks before the next (see AgentImpl::on_readable)
        }
        if (reader.drained())
            return;
    }
}

} // namespace rtc::ice
