// Which source a signaling socket's remote address counts under, for the host's
// share of slots per source.
#include "net/net_context.h"
#include "rtc/core/sockets.h" // inet_pton

#include <cstdio>
#include <cstring>

namespace {

RemoteSource ipv4_kind(const in_addr &address)
{
    return (ntohl(address.s_addr) >> 24) == 127 ? RemoteSource::loopback : RemoteSource::remote;
}

} // namespace

RemoteSource source_of_remote_address(const char *remote, char (&key)[SOURCE_CAPACITY])
{
    // Emptied first, so every unknown result leaves an empty key.
    key[0] = '\0';
    if (!remote)
        return RemoteSource::unknown;
    // "a.b.c.d:port" or "[v6]:port": the address is everything before the last colon,
    // without the brackets.
    const char *colon = std::strrchr(remote, ':');
    if (!colon)
        return RemoteSource::unknown;
    size_t length = static_cast<size_t>(colon - remote);
    // Example: "[::1]:443" gives length 5 with brackets at both ends, so the address is "::1" with
    // length 3.
    const bool bracketed = length >= 2 && remote[0] == '[' && remote[length - 1] == ']';
    const char *address = bracketed ? remote + 1 : remote;
    if (bracketed)
        length -= 2;
    char text[INET6_ADDRSTRLEN];
    // The text must fit together with its NUL.
    if (length == 0 || length >= sizeof text)
        return RemoteSource::unknown;
    std::memcpy(text, address, length);
    text[length] = '\0';

    in_addr v4;
    if (!bracketed && inet_pton(AF_INET, text, &v4) == 1) {
        inet_ntop(AF_INET, &v4, key, sizeof key);
        return ipv4_kind(v4);
    }
    in6_addr v6;
    if (!bracketed || inet_pton(AF_INET6, text, &v6) != 1)
        return RemoteSource::unknown;
    // ::ffff:a.b.c.d counts under the same key as plain a.b.c.d, taken from its last four bytes.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        inet_ntop(AF_INET, &v4, key, sizeof key);
        return ipv4_kind(v4);
    }
    // Read before the zeroing below, which would turn ::1 into ::.
    const bool loopback = IN6_IS_ADDR_LOOPBACK(&v6);
    // Every address in one /64 shares a key, e.g. 2001:db8:1:2::5 becomes "2001:db8:1:2::/64".
    std::memset(&v6.s6_addr[8], 0, 8);
    char prefix[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &v6, prefix, sizeof prefix);
    std::snprintf(key, sizeof key, "%s/64", prefix);
    return loopback ? RemoteSource::loopback : RemoteSource::remote;
}
