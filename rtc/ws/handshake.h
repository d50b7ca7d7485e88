// The HTTP/1.1 upgrade handshake of RFC 6455 section 4, both ways: building and checking
// the client's request and the server's response.
#pragma once

#include "rtc/ws/url.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtc::ws {

constexpr size_t max_handshake_bytes = 8192; // the whole head; real handshakes are a few hundred bytes
constexpr size_t max_header_count = 64;      // more is not a browser or a library we talk to

struct HttpHead {
    std::string start_line;                                   // "GET /x HTTP/1.1" or "HTTP/1.1 101 Switching Protocols"
    std::vector<std::pair<std::string, std::string>> headers; // names as sent, values trimmed

    // The value of the first header of that name (case-insensitive), if any.
    const std::string *find(std::string_view name) const;
};

enum class HeadStatus {
    Incomplete,
    Complete,
    Invalid
};

// Looks for a complete head (ended by an empty line) at the start of `data`. On
// Complete, `head` holds it and `head_size` its length in bytes including the empty
// line. Invalid when malformed or larger than max_handshake_bytes.
HeadStatus parse_http_head(const char *data, size_t size, HttpHead &head, size_t &head_size);

// Client side. `key` is the base64 of 16 random bytes (RFC 6455 section 4.1 item 7).
std::string make_client_key();
std::string build_client_request(const Url &url, const std::string &key);
// Empty when the response accepts the upgrade, else what was wrong with it.
std::string check_server_response(const HttpHead &head, const std::string &key);

// Server side (RFC 6455 section 4.2.1). Fills `key` from the request when it is a valid
// upgrade; otherwise returns the full HTTP error response to send before closing.
std::optional<std::string> check_client_request(const HttpHead &head, std::string &key);
std::string build_server_response(const std::string &key);

// RFC 6455 section 4.2.2 item 5.4: base64(SHA-1(key + GUID)).
std::string accept_value(const std::string &key);

} // namespace rtc::ws
