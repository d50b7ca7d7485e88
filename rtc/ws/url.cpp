#include "rtc/ws/url.h"

#include "rtc/core/host_port.h"

namespace rtc::ws {
namespace {

// prefix must be lower case, since only text is folded, and only its ASCII letters.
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

// RFC 3986 section 3.2.2 reg-name, without percent-encoding (a host name never needs it here).
bool is_host_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// RFC 3986 section 3.3 path and section 3.4 query characters (pchar, "/" and "?"), percent-encoding included.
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

    // A '#' also ends the authority, so a fragment lands in rest, where is_resource_char rejects
    // it.
    size_t authority_end = text.find_first_of("/?#");
    std::string_view authority = text.substr(0, authority_end);
    std::string_view rest = authority_end == std::string_view::npos ? std::string_view{} : text.substr(authority_end);

    auto host_port = parse_host_port(authority);
    if (!host_port)
        return std::nullopt;
    // IPv6 literals are not checked against the host-name characters.
    if (!host_port->is_ipv6) {
        if (host_port->host.size() > 253)
            return std::nullopt;
        for (char c : host_port->host)
            if (!is_host_name_char(c))
                return std::nullopt;
    }
    url.host = std::move(host_port->host);
    url.host_is_ipv6 = host_port->is_ipv6;
    url.port_given = host_port->port_given;
    url.port = host_port->port_given ? host_port->port : url.secure ? 443 : 80;

    // RFC 6455 section 3: fragment identifiers are not allowed in WebSocket URIs.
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
