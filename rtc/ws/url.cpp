#include "rtc/ws/url.h"

#include <arpa/inet.h>

namespace rtc::ws {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// RFC 3986 §3.2.2 reg-name, without percent-encoding (a host name never needs it here).
bool is_host_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// RFC 3986 §3.3 path and §3.4 query characters (pchar, "/" and "?"), percent-encoding included.
bool is_resource_char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '%':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
    case '?':
        return true;
    default:
        return false;
    }
}

std::optional<uint16_t> parse_port(std::string_view digits)
{
    if (digits.empty() || digits.size() > 5)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

} // namespace

std::optional<Url> parse_url(std::string_view text)
{
    if (text.size() > max_url_chars)
        return std::nullopt;
    Url url;
    if (starts_with_nocase(text, "wss://")) {
        url.secure = true;
        text.remove_prefix(6);
    } else if (starts_with_nocase(text, "ws://")) {
        text.remove_prefix(5);
    } else {
        return std::nullopt;
    }

    size_t authority_end = text.find_first_of("/?#");
    std::string_view authority = text.substr(0, authority_end);
    std::string_view rest = authority_end == std::string_view::npos ? std::string_view{} : text.substr(authority_end);

    std::string_view port_text;
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        std::string host(authority.substr(1, close - 1));
        in6_addr address;
        if (host.empty() || inet_pton(AF_INET6, host.c_str(), &address) != 1)
            return std::nullopt;
        url.host = std::move(host);
        url.host_is_ipv6 = true;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port_text = after.substr(1);
            has_port = true;
        }
    } else {
        size_t colon = authority.find(':');
        std::string_view host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            has_port = true;
        }
        if (host.empty() || host.size() > 253)
            return std::nullopt;
        for (char c : host)
            if (!is_host_name_char(c))
                return std::nullopt;
        url.host = std::string(host);
    }

    if (has_port) {
        auto port = parse_port(port_text);
        if (!port)
            return std::nullopt;
        url.port = *port;
        url.port_given = true;
    } else {
        url.port = url.secure ? 443 : 80;
    }

    // RFC 6455 §3: fragment identifiers are not allowed in WebSocket URIs.
    if (rest.empty()) {
        url.resource = "/";
    } else {
        for (char c : rest)
            if (!is_resource_char(c))
                return std::nullopt;
        url.resource = rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
    }
    return url;
}

std::string host_header(const Url &url)
{
    std::string value = url.host_is_ipv6 ? "[" + url.host + "]" : url.host;
    uint16_t default_port = url.secure ? 443 : 80;
    if (url.port != default_port)
        value += ":" + std::to_string(url.port);
    return value;
}

} // namespace rtc::ws
