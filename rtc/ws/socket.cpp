/*
 * Wraps the socket calls that the WebSocket code needs: getaddrinfo lookups copied into Address
 * values, printable addresses, outgoing connects, and the listening socket. An outgoing connection
 * goes through resolve or resolve_numeric, then start_connect, then connect_result. A server calls
 * listen_tcp and then local_port.
 */
#include "rtc/ws/socket.h"

#include <cerrno>
#include <cstring>

namespace rtc::ws {
namespace {

constexpr int listen_backlog = 512; // bursts of many clients at once (a full lobby reconnecting)

std::vector<Address> to_addresses(addrinfo *list)
{
    std::vector<Address> out;
    for (addrinfo *entry = list; entry; entry = entry->ai_next) {
        // An entry too long for sockaddr_storage is skipped rather than copied.
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        out.push_back(address);
    }
    return out;
}

int lookup(const std::string &host, uint16_t port, int flags, std::vector<Address> &out)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The service is always a decimal port, so AI_NUMERICSERV spares a service lookup.
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    std::string service = std::to_string(port);
    sys::start_sockets();
    // An empty host passes null, which getaddrinfo takes as the wildcard address with AI_PASSIVE
    // and as loopback otherwise. `out` is written only on success.
    int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
    if (rc == 0) {
        out = to_addresses(list);
        ::freeaddrinfo(list);
    }
    return rc;
}

} // namespace

std::string address_text(const Address &address)
{
    char host[INET6_ADDRSTRLEN] = "?";
    uint16_t port = 0;
    if (address.storage.ss_family == AF_INET) {
        auto *v4 = reinterpret_cast<const sockaddr_in *>(&address.storage);
        ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address.storage);
    port = ntohs(v6->sin6_port);
    // A dual-stack listener sees IPv4 clients as ::ffff:a.b.c.d; they are shown as the
    // IPv4 address they are, so that one host reads the same however it arrived.
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        ::inet_ntop(AF_INET, reinterpret_cast<const uint8_t *>(&v6->sin6_addr) + 12, host, sizeof host);
        return std::string(host) + ":" + std::to_string(port);
    }
    ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool resolve_numeric(const std::string &host, uint16_t port, std::vector<Address> &out)
{
    // AI_NUMERICHOST makes this fail on a name instead of querying DNS, which tells a literal
    // address from a host name.
    return lookup(host, port, AI_NUMERICHOST, out) == 0 && !out.empty();
}

std::vector<Address> resolve(const std::string &host, uint16_t port, std::string &error)
{
    std::vector<Address> out;
    // AI_ADDRCONFIG limits the results to the address families the host has configured. An empty
    // result is reported as an error too, and the vector comes back empty.
    int rc = lookup(host, port, AI_ADDRCONFIG, out);
    if (rc != 0 || out.empty())
        error = "host name resolution failed for " + host + ": " + (rc ? ::gai_strerror(rc) : "no address");
    return out;
}

int start_connect(const Address &address, std::string &error)
{
    int fd = sys::open_socket(address.storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        error = "socket: " + sys::error_text(sys::last_error());
        return -1;
    }
    tune_connected_socket(fd);
    int rc, connect_error;
    // Retried on EINTR. A connect still in progress, as sys::connect_pending judges it, counts as
    // started and returns the fd, to be checked later with connect_result.
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address.storage), address.length);
        connect_error = rc < 0 ? sys::last_error() : 0;
    } while (rc < 0 && connect_error == EINTR);
    // The fd is closed here on failure, so the caller gets either -1 with `error` set or an fd
    // that it owns.
    if (rc < 0 && !sys::connect_pending(connect_error)) {
        error = connect_error_text(connect_error);
        sys::close_socket(fd);
        return -1;
    }
    return fd;
}

int connect_result(int fd)
{
    return sys::pending_error(fd);
}

std::string connect_error_text(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return "connection refused";
    case ETIMEDOUT:
        return "connection timed out";
    case ENETUNREACH:
        return "network unreachable";
    case EHOSTUNREACH:
        return "host unreachable";
    default:
        return "connection failed: " + sys::error_text(error);
    }
}

int listen_tcp(const char *bind_address, uint16_t port, std::string &error)
{
    std::vector<Address> candidates;
    if (bind_address && *bind_address) {
        int rc = lookup(bind_address, port, AI_PASSIVE, candidates);
        if (rc != 0 || candidates.empty()) {
            error = std::string("cannot resolve bind address ") + bind_address;
            return -1;
        }
        // With an explicit bind address, only the first resolved address is tried.
        candidates.resize(1);
    } else {
        // Without a bind address, a dual-stack IPv6 wildcard is tried first and the IPv4 wildcard
        // second, for hosts without IPv6.
        Address any6;
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&any6.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_any;
        v6->sin6_port = htons(port);
        any6.length = sizeof(sockaddr_in6);
        Address any4;
        auto *v4 = reinterpret_cast<sockaddr_in *>(&any4.storage);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        v4->sin_port = htons(port);
        any4.length = sizeof(sockaddr_in);
        candidates = {any6, any4};
    }

    for (const Address &address : candidates) {
        int fd = sys::open_socket(address.storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
        if (fd < 0) {
            error = "socket: " + sys::error_text(sys::last_error());
            continue; // no IPv6 on this host: try IPv4
        }
        sys::allow_quick_rebind(fd);
        if (address.storage.ss_family == AF_INET6 && !(bind_address && *bind_address))
            sys::set_int_option(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0); // serve IPv4 too
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address.storage), address.length) < 0) {
            int bind_error = sys::last_error();
            sys::close_socket(fd);
            error = bind_error == EADDRINUSE ? "port " + std::to_string(port) + " already in use"
                                             : "bind: " + sys::error_text(bind_error);
            // Other bind errors move on to the next candidate. When none is left, -1 is returned
            // with the last error text.
            if (bind_error == EADDRINUSE || bind_error == EACCES)
                return -1; // the IPv4 fallback would fail alike
            continue;
        }
        // A listen failure ends the search instead of trying the next candidate.
        if (::listen(fd, listen_backlog) < 0) {
            error = "listen: " + sys::error_text(sys::last_error());
            sys::close_socket(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

uint16_t local_port(int fd)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) < 0)
        return 0;
    // Returns 0 when getsockname fails, a value that no bound socket reports as its port.
    if (storage.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port);
}

void tune_connected_socket(int fd)
{
    // Signaling and game messages are small and latency-bound: no Nagle delay.
    sys::set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
}

} // namespace rtc::ws
