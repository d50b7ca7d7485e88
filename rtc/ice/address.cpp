#include "rtc/ice/address.h"

#include <cstring>

namespace rtc::ice {

namespace {
constexpr std::array<uint8_t, 12> v4_mapped_prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
} // namespace

bool Address::is_loopback() const
{
    if (family == Family::V4)
        return ip[0] == 127;
    static constexpr std::array<uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return ip == loopback;
}

bool Address::is_link_local() const
{
    if (family == Family::V4)
        return ip[0] == 169 && ip[1] == 254;
    return ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80;
}

bool Address::is_unspecified() const
{
    for (size_t i = 0; i < ip_size(); ++i)
        if (ip[i] != 0)
            return false;
    return true;
}

bool Address::same_ip(const Address &other) const
{
    return family == other.family && std::memcmp(ip.data(), other.ip.data(), ip_size()) == 0;
}

std::string Address::ip_string() const
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family == Family::V4 ? AF_INET : AF_INET6, ip.data(), text, sizeof text);
    return text;
}

std::string Address::to_string() const
{
    if (family == Family::V4)
        return ip_string() + ":" + std::to_string(port);
    return "[" + ip_string() + "]:" + std::to_string(port);
}

std::optional<Address> Address::parse(std::string_view ip, uint16_t port)
{
    if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']')
        ip = ip.substr(1, ip.size() - 2);
    if (ip.empty() || ip.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    std::string text(ip);
    Address out;
    out.port = port;
    if (inet_pton(AF_INET, text.c_str(), out.ip.data()) == 1) {
        out.family = Family::V4;
        return out;
    }
    if (inet_pton(AF_INET6, text.c_str(), out.ip.data()) == 1) {
        out.family = Family::V6;
        if (std::memcmp(out.ip.data(), v4_mapped_prefix.data(), v4_mapped_prefix.size()) == 0) {
            std::memmove(out.ip.data(), out.ip.data() + 12, 4);
            std::memset(out.ip.data() + 4, 0, 12);
            out.family = Family::V4;
        }
        return out;
    }
    return std::nullopt;
}

std::optional<Address> Address::from_sockaddr(const sockaddr *sa, socklen_t len)
{
    Address out;
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in in;
        std::memcpy(&in, sa, sizeof in);
        out.family = Family::V4;
        std::memcpy(out.ip.data(), &in.sin_addr, 4);
        out.port = ntohs(in.sin_port);
        return out;
    }
    if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 in6;
        std::memcpy(&in6, sa, sizeof in6);
        out.port = ntohs(in6.sin6_port);
        if (std::memcmp(&in6.sin6_addr, v4_mapped_prefix.data(), v4_mapped_prefix.size()) == 0) {
            out.family = Family::V4;
            std::memcpy(out.ip.data(), reinterpret_cast<const uint8_t *>(&in6.sin6_addr) + 12, 4);
        } else {
            out.family = Family::V6;
            std::memcpy(out.ip.data(), &in6.sin6_addr, 16);
            out.scope_id = in6.sin6_scope_id;
        }
        return out;
    }
    return std::nullopt;
}

socklen_t Address::to_sockaddr(sockaddr_storage &out, bool v6_socket) const
{
    std::memset(&out, 0, sizeof out);
    if (family == Family::V4 && !v6_socket) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        std::memcpy(&in.sin_addr, ip.data(), 4);
        std::memcpy(&out, &in, sizeof in);
        return sizeof in;
    }
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    auto *bytes = reinterpret_cast<uint8_t *>(&in6.sin6_addr);
    if (family == Family::V4) {
        std::memcpy(bytes, v4_mapped_prefix.data(), v4_mapped_prefix.size());
        std::memcpy(bytes + 12, ip.data(), 4);
    } else {
        std::memcpy(bytes, ip.data(), 16);
        in6.sin6_scope_id = scope_id;
    }
    std::memcpy(&out, &in6, sizeof in6);
    return sizeof in6;
}

size_t AddressHash::operator()(const Address &address) const
{
    // FNV-1a over the bytes that make two addresses equal.
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    mix(static_cast<uint8_t>(address.family));
    for (size_t i = 0; i < address.ip_size(); ++i)
        mix(address.ip[i]);
    mix(static_cast<uint8_t>(address.port >> 8));
    mix(static_cast<uint8_t>(address.port));
    return static_cast<size_t>(hash);
}

} // namespace rtc::ice
