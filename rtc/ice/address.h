// A UDP transport address as a plain record: family, raw IP bytes and port.
// IPv4 addresses that a dual-stack socket reports as ::ffff:a.b.c.d are kept as IPv4.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rtc/core/sockets.h"

namespace rtc::ice {

enum class Family : uint8_t {
    V4 = 4,
    V6 = 6
};

struct Address {
    Family family = Family::V4;
    std::array<uint8_t, 16> ip{}; // IPv4 uses the first 4 bytes
    uint16_t port = 0;
    uint32_t scope_id = 0; // IPv6 link-local only

    size_t ip_size() const { return family == Family::V4 ? 4 : 16; }
    bool is_loopback() const;
    bool is_link_local() const;
    bool is_unspecified() const;
    bool same_ip(const Address &other) const;

    std::string ip_string() const;
    std::string to_string() const; // "1.2.3.4:5" or "[::1]:5"

    // Numeric addresses only: names are never resolved here.
    static std::optional<Address> parse(std::string_view ip, uint16_t port);
    static std::optional<Address> from_sockaddr(const sockaddr *sa, socklen_t len);
    // For a dual-stack IPv6 socket, IPv4 destinations are written as ::ffff:a.b.c.d.
    socklen_t to_sockaddr(sockaddr_storage &out, bool v6_socket) const;

    bool operator==(const Address &other) const { return same_ip(other) && port == other.port; }
};

struct AddressHash {
    size_t operator()(const Address &address) const;
};

} // namespace rtc::ice
