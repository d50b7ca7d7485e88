#include "rtc/ice/server_url.h"
#include "rtc/core/hex.h"

#include <charconv>

namespace rtc::ice {

namespace {

constexpr size_t max_url = 1024; // far beyond any real server URL

std::optional<IceServer> fail(std::string *why, const char *reason)
{
    if (why)
        *why = reason;
    return std::nullopt;
}

// RFC 3986 percent-decoding, so credentials may carry ':' or '@'.
bool percent_decode(std::string_view in, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size())
            return false;
        int high = hex_value(in[i + 1]), low = hex_value(in[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

} // namespace

std::optional<IceServer> parse_ice_server(std::string_view url, std::string *why)
{
    if (url.size() > max_url)
        return fail(why, "URL too long");
    IceServer server;
    if (url.starts_with("stun:")) {
        server.kind = IceServer::Kind::Stun;
        url.remove_prefix(5);
    } else if (url.starts_with("turn:")) {
        server.kind = IceServer::Kind::Turn;
        url.remove_prefix(5);
    } else if (url.starts_with("stuns:") || url.starts_with("turns:")) {
        return fail(why, "TLS transport not supported");
    } else {
        return fail(why, "not a stun: or turn: URL");
    }

    if (auto query = url.find('?'); query != std::string_view::npos) {
        std::string_view params = url.substr(query + 1);
        url = url.substr(0, query);
        if (params != "transport=udp")
            return fail(why, params == "transport=tcp" ? "TCP transport not supported" : "unknown URL parameter");
    }

    // Credentials end at the last '@', so a password may hold an unencoded one.
    if (auto at = url.rfind('@'); at != std::string_view::npos) {
        if (server.kind != IceServer::Kind::Turn)
            return fail(why, "credentials on a STUN URL");
        std::string_view userinfo = url.substr(0, at);
        url = url.substr(at + 1);
        auto colon = userinfo.find(':');
        if (colon == std::string_view::npos)
            return fail(why, "credentials without a password");
        if (!percent_decode(userinfo.substr(0, colon), server.username) ||
            !percent_decode(userinfo.substr(colon + 1), server.password))
            return fail(why, "bad percent-encoding in credentials");
        if (server.username.empty())
            return fail(why, "empty user name");
    } else if (server.kind == IceServer::Kind::Turn) {
        return fail(why, "TURN URL without credentials");
    }

    std::string_view port_text;
    if (url.starts_with("[")) {
        auto close = url.find(']');
        if (close == std::string_view::npos)
            return fail(why, "unclosed IPv6 literal");
        server.host = std::string(url.substr(1, close - 1));
        std::string_view rest = url.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return fail(why, "junk after IPv6 literal");
            port_text = rest.substr(1);
            if (port_text.empty())
                return fail(why, "empty port");
        }
    } else {
        auto colon = url.find(':');
        server.host = std::string(url.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = url.substr(colon + 1);
            if (port_text.empty())
                return fail(why, "empty port");
        }
    }
    if (server.host.empty())
        return fail(why, "empty host");
    for (char c : server.host)
        if (c == ' ' || c == '/' || c == '@' || c == '%' || static_cast<unsigned char>(c) < 0x21)
            return fail(why, "bad character in host");
    if (!port_text.empty()) {
        unsigned port = 0;
        auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (error != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
            return fail(why, "bad port");
        server.port = static_cast<uint16_t>(port);
    }
    if (why)
        why->clear();
    return server;
}

} // namespace rtc::ice
