// Non-blocking UDP sockets: one dual-stack IPv6 socket serves both families unless a
// bind address narrows it to one; a port range is tried in order from a random start.
#pragma once

#include "rtc/core/scratch_buffer.h"
#include "rtc/ice/address.h"

#include <cstddef>
#include <cstdint>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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

    // Best effort, as UDP is: a socket that stays full for some milliseconds drops it.
    bool send_to(const Address &to, const uint8_t *data, size_t size) const;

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
// Sends datagrams from one fd in order, as few system calls as the system allows. One
// that fails is dropped as udp_send drops it, and the rest still go. How many left.
size_t udp_send_batch(int fd, std::span<const sys::OutgoingDatagram> datagrams);

struct Datagram {
    const uint8_t *data = nullptr;
    size_t size = 0;
    Address from;
};

// Reads the datagrams waiting on a socket several at a time, into buffers of its own.
// One reader serves one thread; each batch stays valid until its next read.
class DatagramReader {
public:
    static constexpr int batch_size = 8;

    DatagramReader();
    // The next datagrams waiting on fd, in arrival order; empty when none was.
    std::span<const Datagram> read(int fd);
    // The last read found fewer than a full batch: the socket was left empty, so
    // another read would find nothing until the next readiness.
    bool drained() const { return drained_; }

private:
    ScratchBuffer buffers_; // only the pages a datagram fills are touched
    std::array<Datagram, batch_size> datagrams_;
    bool drained_ = true;
};

} // namespace rtc::ice
