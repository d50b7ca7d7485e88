// One UDP socket shared by every agent of the process that asks for the same bind
// address and port range (the host runs all its peers on one port). Incoming
// datagrams go to their agent: checks by the local ufrag in USERNAME, STUN answers
// by transaction id, everything else by the remote address the agent talks to.
#pragma once

#include "rtc/ice/stun.h"
#include "rtc/ice/udp_socket.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace rtc::ice {

class MuxClient {
public:
    virtual ~MuxClient() = default;
    // Runs on the loop thread, with no lock of the mux held.
    virtual void on_mux_datagram(int fd, const Address &from, const uint8_t *data, size_t size) = 0;
    virtual bool owns_transaction(const TransactionId &id) = 0;
};

class MuxSocket {
public:
    // The socket for this bind address and port range, opened on first use and
    // closed when the last agent lets go of it.
    static std::shared_ptr<MuxSocket> acquire(const std::string &bind_address, uint16_t port_begin, uint16_t port_end);

    const UdpSocket &socket() const { return socket_; }

    void add(const std::string &ufrag, std::weak_ptr<MuxClient> client);
    void remove(const std::string &ufrag);
    // Datagrams from `remote` that are not STUN go to the agent with this ufrag.
    // Returns the routes' version after the call (see route_version), or 0 when the
    // table was full and the route was not kept.
    uint64_t route_address(const Address &remote, const std::string &ufrag);
    // Moves on whenever a route is added, changes its agent or goes: an agent that
    // routed an address at the current version need not route it again.
    uint64_t route_version() const { return route_version_.load(std::memory_order_acquire); }

    size_t client_count() const;

private:
    explicit MuxSocket(UdpSocket socket) : socket_(std::move(socket)) {}
    UdpSocket take_socket() { return std::move(socket_); }
    void on_readable();
    std::shared_ptr<MuxClient> route(const Address &from, const uint8_t *data, size_t size);

    UdpSocket socket_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::weak_ptr<MuxClient>> by_ufrag_;
    std::unordered_map<Address, std::string, AddressHash> by_address_;
    std::atomic<uint64_t> route_version_{1};
};

} // namespace rtc::ice
