#include "rtc/core/host_port.h"

#include "rtc/core/sockets.h" // inet_pton

namespace rtc {
namespace {

std::optional<HostPort> refuse(const char **why, const char *reason)
{
    if (why)
        *why = reason;
    return std::nullopt;
}

} // namespace

std::optional<uint16_t> parse_port(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<HostPort> parse_host_port(std::string_view text, const char **why)
{
    HostPort result;
    std::string_view port_text;
    bool has_port = false;
    if (text.starts_with('[')) {
        size_t close = text.find(']');
        if (close == std::string_view::npos)
            return refuse(why, "unclosed IPv6 literal");
        result.host = std::string(text.substr(1, close - 1));
        in6_addr address;
        if (result.host.empty() || inet_pton(AF_INET6, result.host.c_str(), &address) != 1)
            return refuse(why, "bad IPv6 literal");
        result.is_ipv6 = true;
        std::string_view after = text.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return refuse(why, "junk after IPv6 literal");
            port_text = after.substr(1);
            has_port = true;
        }
    } else {
        size_t colon = text.find(':');
        result.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = text.substr(colon + 1);
            has_port = true;
        }
        if (result.host.empty())
            return refuse(why, "empty host");
    }
    if (has_port) {
        if (port_text.empty())
            return refuse(why, "empty port");
        auto port = parse_port(port_text);
        if (!port)
            return refuse(why, "bad port");
        result.port = *port;
        result.port_given = true;
    }
    return result;
}

} // namespace rtc
