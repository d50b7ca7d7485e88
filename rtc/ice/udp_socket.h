// Non-blocking UDP sockets: one dual-stack IPv6 socket serves both families unless a
// bind address narrows it to one; a port range is tried in order from a random start.
#pragma once

#include "rtc/ice/address.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace rtc::ice {

class UdpSocket {
public:
    UdpSocket() = default;
    UdpSocket(UdpSocket &&other) noexcept;
    UdpSocket &operator=(UdpSocket &&other) noexcept;
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;
    ~UdpSocket();

    // `bind_address` empty: every address, both families when the system allows.
    // `only` restricts a wildcard socket to one family (for a TURN server's family).
    static std::optional<UdpSocket> open(const std::string &bind_address, uint16_t port_begin, uint16_t port_end,
                                         std::optional<Family> only = std::nullopt);

    int fd() const { return fd_; }
    uint16_t port() const { return port_; }
    bool serves(Family family) const { return family == Family::V4 ? v4_ : v6_; }
    bool dual_stack() const { return v6_socket_; }
    // The bound address when it is a specific one.
    const std::optional<Address> &bound() const { return bound_; }

    // Best effort, as UDP is: a full buffer drops the datagram.
    bool send_to(const Address &to, const uint8_t *data, size_t size) const;
    // One datagram; false when none is waiting.
    bool receive(uint8_t *buffer, size_t capacity, size_t &size, Address &from) const;

    void close();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    bool v4_ = false, v6_ = false, v6_socket_ = false;
    std::optional<Address> bound_;
};

// Stops watching and closes the socket on the loop thread: a poll() running there
// holds the socket, and its port, until it returns. `done` runs once it is closed.
void close_on_loop(UdpSocket socket, std::function<void()> done = {});

// Sends from an fd whose socket kind (IPv6 or IPv4) is known.
bool udp_send(int fd, bool v6_socket, const Address &to, const uint8_t *data, size_t size);
// UdpSocket::receive on a bare fd.
bool udp_receive(int fd, uint8_t *buffer, size_t capacity, size_t &size, Address &from);

} // namespace rtc::ice
