// WebSocket URLs: "ws://" or "wss://", a host name, IPv4 address or bracketed
// IPv6 address, an optional port and an optional path with query (RFC 6455 section 3).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rtc::ws {

constexpr size_t max_url_chars = 2048; // far beyond any signaling URL; bounds the parser's work

struct Url {
    bool secure = false;
    std::string host; // without brackets
    bool host_is_ipv6 = false;
    uint16_t port = 0; // explicit or the scheme's default (80 / 443)
    bool port_given = false;
    std::string resource; // path and query, at least "/"
};

// Empty when the text is not a well-formed ws/wss URL.
std::optional<Url> parse_url(std::string_view text);

// The Host header value (RFC 6455 section 4.1 item 4): brackets for IPv6, the port when not default.
std::string host_header(const Url &url);

} // namespace rtc::ws
