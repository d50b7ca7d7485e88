#include "rtc/ice/server_url.h"
#include "rtc/core/hex.h"
#include "rtc/core/host_port.h"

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

    const char *problem = nullptr;
    auto host_port = parse_host_port(url, &problem);
    if (!host_port)
        return fail(why, problem);
    server.host = std::move(host_port->host);
    for (char c : server.host)
        if (c == ' ' || c == '/' || c == '@' || c == '%' || static_cast<unsigned char>(c) < 0x21)
            return fail(why, "bad character in host");
    if (host_port->port_given)
        server.port = host_port->port;
    if (why)
        why->clear();
    return server;
}

} // namespace rtc::ice
