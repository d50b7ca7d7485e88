// The host and port part of a URL (RFC 3986 section 3.2.2 and RFC 3986 section 3.2.3):
// a name or IPv4 address, or an IPv6 address in brackets, then an optional ":port".
// Shared by the WebSocket and the ICE server URL parsers, which each check the host's
// characters by their own rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rtc {

struct HostPort {
    std::string host;     // without brackets; never empty
    bool is_ipv6 = false; // given in brackets (and then a valid IPv6 address)
    uint16_t port = 0;    // 1 to 65535 when given, else 0
    bool port_given = false;
};

// Gives nothing for an empty host, an unclosed bracket, a bracket that holds no IPv6
// address, text after the bracket other than ":port", or a port that is empty, not
// decimal digits, 0 or past 65535. `why` (when given) names the first problem.
std::optional<HostPort> parse_host_port(std::string_view text, const char **why = nullptr);

// Decimal digits only, 1 to 65535.
std::optional<uint16_t> parse_port(std::string_view digits);

} // namespace rtc
