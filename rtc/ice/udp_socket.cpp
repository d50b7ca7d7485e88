#include "rtc/ice/udp_socket.h"

#include "rtc/core/log.h"
#include "rtc/core/loop.h"
#include "rtc/ice/random.h"

#include <cerrno>
#include <climits>
#include <memory>

namespace rtc::ice {

namespace {

int make_socket(int domain)
{
    return sys::open_socket(domain, SOCK_DGRAM, 0);
}

bool bind_port(int fd, const Address &address, bool v6_socket, uint16_t port)
{
    Address at = address;
    at.port = port;
    sockaddr_storage storage;
    socklen_t length = at.to_sockaddr(storage, v6_socket);
    return ::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) == 0;
}

} // namespace

UdpSocket::UdpSocket(UdpSocket &&other) noexcept
{
    *this = std::move(other);
}

UdpSocket &UdpSocket::operator=(UdpSocket &&other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        port_ = other.port_;
        v4_ = other.v4_;
        v6_ = other.v6_;
        v6_socket_ = other.v6_socket_;
        bound_ = other.bound_;
        other.fd_ = -1;
    }
    return *this;
}

UdpSocket::~UdpSocket()
{
    close();
}

void UdpSocket::close()
{
    if (fd_ >= 0)
        sys::close_socket(fd_);
    fd_ = -1;
}

std::optional<UdpSocket> UdpSocket::open(const std::string &bind_address, uint16_t port_begin, uint16_t port_end,
                                         std::optional<Family> only)
{
    UdpSocket s;
    Address wildcard;
    if (!bind_address.empty()) {
        auto parsed = Address::parse(bind_address, 0);
        if (!parsed) {
            RTC_LOG_ERROR("bind address \"%s\" is not a numeric address", bind_address.c_str());
            return std::nullopt;
        }
        wildcard = *parsed;
        if (!wildcard.is_unspecified())
            s.bound_ = wildcard;
    } else {
        wildcard = *Address::parse(only == Family::V4 ? "0.0.0.0" : "::", 0);
    }

    if (wildcard.family == Family::V6) {
        s.fd_ = make_socket(AF_INET6);
        if (s.fd_ >= 0) {
            s.v6_socket_ = true;
            s.v6_ = true;
            // A wildcard socket also takes IPv4, as ::ffff:a.b.c.d.
            int v6only = (bind_address.empty() && !only) ? 0 : 1;
            sys::set_int_option(s.fd_, IPPROTO_IPV6, IPV6_V6ONLY, v6only);
            s.v4_ = v6only == 0;
        } else if (bind_address.empty() && !only) {
            wildcard = *Address::parse("0.0.0.0", 0); // no IPv6 on this system
        } else {
            RTC_LOG_ERROR("cannot create an IPv6 socket: %s", sys::error_text(sys::last_error()).c_str());
            return std::nullopt;
        }
    }
    if (s.fd_ < 0) {
        s.fd_ = make_socket(AF_INET);
        s.v4_ = true;
        if (s.fd_ < 0) {
            RTC_LOG_ERROR("cannot create a UDP socket: %s", sys::error_text(sys::last_error()).c_str());
            return std::nullopt;
        }
    }

    bool bound = false;
    if (port_begin == 0 && port_end == 0) {
        bound = bind_port(s.fd_, wildcard, s.v6_socket_, 0);
    } else {
        if (port_end < port_begin)
            port_end = port_begin;
        uint32_t count = static_cast<uint32_t>(port_end - port_begin) + 1;
        uint32_t start = static_cast<uint32_t>(random_u64() % count);
        for (uint32_t i = 0; i < count && !bound; ++i)
            bound = bind_port(s.fd_, wildcard, s.v6_socket_, static_cast<uint16_t>(port_begin + (start + i) % count));
    }
    if (!bound) {
        RTC_LOG_ERROR("cannot bind a UDP socket on %s port %u-%u: %s", wildcard.ip_string().c_str(), port_begin,
                      port_end, sys::error_text(sys::last_error()).c_str());
        return std::nullopt;
    }
    sockaddr_storage storage;
    socklen_t length = sizeof storage;
    ::getsockname(s.fd_, reinterpret_cast<sockaddr *>(&storage), &length);
    if (auto local = Address::from_sockaddr(reinterpret_cast<sockaddr *>(&storage), length))
        s.port_ = local->port;
    if (s.bound_)
        s.bound_->port = s.port_;

    // Room for bursts of DTLS flights and 64 peers on one muxed socket.
    int buffer = 1 << 20;
    sys::set_int_option(s.fd_, SOL_SOCKET, SO_RCVBUF, buffer);
    sys::set_int_option(s.fd_, SOL_SOCKET, SO_SNDBUF, buffer);
    return s;
}

namespace {

struct Closer {
    Closer(UdpSocket s, std::function<void()> d) : socket(std::move(s)), done(std::move(d)) {}
    Closer(const Closer &) = delete;
    Closer &operator=(const Closer &) = delete;
    UdpSocket socket;
    std::function<void()> done;
    ~Closer()
    {
        if (socket.fd() >= 0)
            loop::unwatch(socket.fd());
        socket.close();
        if (done)
            done();
    }
};

} // namespace

void close_on_loop(UdpSocket socket, std::function<void()> done)
{
    auto closer = std::make_shared<Closer>(std::move(socket), std::move(done));
    if (loop::in_loop_thread()) {
        closer.reset();
        return;
    }
    // Only the task holds it, so the close runs on the loop (or when the loop stops,
    // unrun). Closed here while the loop polls it, the socket would stay bound until
    // that poll returns, and a new socket on its port would fail to bind.
    loop::post([closer = std::move(closer)]() mutable { closer.reset(); });
}

namespace {

// A socket that would block clears within moments: its buffer drains, or (under Wine)
// another thread's send on the same socket completes, which a busy machine can delay
// by tens of milliseconds. Dropping the datagram at once lost it for nothing; it is
// dropped only once the socket has stayed unwritable for all these waits.
constexpr int send_buffer_wait_ms = 5;
constexpr int send_buffer_waits = 10;

void wait_writable(int fd, int timeout_ms)
{
    sys::PollFd entry = sys::poll_entry(fd, POLLOUT);
    sys::poll_sockets(&entry, 1, timeout_ms);
}

} // namespace

bool udp_send(int fd, bool v6_socket, const Address &to, const uint8_t *data, size_t size)
{
    sockaddr_storage storage;
    socklen_t length = to.to_sockaddr(storage, v6_socket);
    const sys::OutgoingDatagram datagram{data, size, reinterpret_cast<sockaddr *>(&storage), length};
    return udp_send_batch(fd, {&datagram, 1}) == 1;
}

size_t udp_send_batch(int fd, std::span<const sys::OutgoingDatagram> datagrams)
{
    size_t next = 0, sent = 0;
    int waits_left = send_buffer_waits;
    while (next < datagrams.size()) {
        const sys::OutgoingDatagram &first = datagrams[next];
        long done =
            datagrams.size() - next == 1
                ? (sys::send_datagram(fd, first.data, first.size, first.to, first.to_length) >= 0 ? 1 : -1)
                : sys::send_datagrams(fd, &first, static_cast<int>(std::min<size_t>(datagrams.size() - next, INT_MAX)));
        if (done > 0) {
            next += static_cast<size_t>(done);
            sent += static_cast<size_t>(done);
            waits_left = send_buffer_waits;
            continue;
        }
        int error = sys::last_error();
        if (error == EINTR)
            continue;
        if ((error == EWOULDBLOCK || error == EAGAIN) && waits_left-- > 0) {
            wait_writable(fd, send_buffer_wait_ms);
            continue;
        }
        auto to = Address::from_sockaddr(first.to, first.to_length);
        RTC_LOG_RATE_LIMITED(RTC_LOG_DEBUG, "sendto %s failed: %s", to ? to->to_string().c_str() : "?",
                             sys::error_text(error).c_str());
        ++next; // dropped, as UDP may
        waits_left = send_buffer_waits;
    }
    return sent;
}

bool UdpSocket::send_to(const Address &to, const uint8_t *data, size_t size) const
{
    if (fd_ < 0 || !serves(to.family))
        return false;
    return udp_send(fd_, v6_socket_, to, data, size);
}

namespace {
constexpr size_t max_datagram = 65536;
} // namespace

DatagramReader::DatagramReader() : buffers_(batch_size * max_datagram) {}

std::span<const Datagram> DatagramReader::read(int fd)
{
    std::array<sys::DatagramSlot, batch_size> slots;
    for (int i = 0; i < batch_size; ++i) {
        slots[i].buffer = buffers_.data() + size_t(i) * max_datagram;
        slots[i].capacity = max_datagram;
    }
    for (;;) {
        int got = sys::receive_datagrams(fd, slots.data(), batch_size);
        if (got < 0) {
            int error = sys::last_error();
            // ICMP errors for earlier datagrams show up here; they are not ours to act on.
            // A datagram larger than the buffer is cut and dropped (Winsock says so; Linux cuts silently).
            if (error == EINTR || error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH ||
                error == ECONNRESET || error == EMSGSIZE)
                continue;
            drained_ = true;
            return {};
        }
        drained_ = got < batch_size;
        size_t count = 0;
        for (int i = 0; i < got; ++i) {
            auto address = Address::from_sockaddr(reinterpret_cast<sockaddr *>(&slots[i].from), slots[i].from_length);
            if (address)
                datagrams_[count++] = {static_cast<const uint8_t *>(slots[i].buffer), slots[i].size, *address};
        }
        if (count > 0 || drained_)
            return {datagrams_.data(), count};
    }
}

} // namespace rtc::ice
