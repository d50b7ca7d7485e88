// ICE server URLs (RFC 7064 "stun:", RFC 7065 "turn:") in the form the rest of the
// program writes them, with the TURN credentials in front of the host:
//   stun:host[:port]   turn:user:password@host[:port][?transport=udp]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rtc::ice {

constexpr uint16_t default_stun_port = 3478; // RFC 8489 section 18.2

struct IceServer {
    enum class Kind : uint8_t {
        Stun,
        Turn
    } kind = Kind::Stun;
    std::string host; // a name or a numeric address, without brackets
    uint16_t port = default_stun_port;
    std::string username; // TURN only
    std::string password; // TURN only
};

// Gives nothing for malformed URLs and for what this agent cannot use:
// "stuns:"/"turns:" (TLS) and TURN over TCP.
std::optional<IceServer> parse_ice_server(std::string_view url, std::string *why = nullptr);

} // namespace rtc::ice
