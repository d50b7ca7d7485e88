/*
 * Builds and checks both sides of the WebSocket opening handshake over raw bytes. parse_http_head
 * cuts one HTTP head off the front of a buffer into an HttpHead. A client sends
 * build_client_request with a key from make_client_key and then checks the reply with
 * check_server_response. A server checks the request with check_client_request and answers with
 * build_server_response or with the error text it got back. Both sides meet in accept_value, and
 * all header lookups go through the case-insensitive HttpHead::find and list_contains.
 */
#include "rtc/ws/handshake.h"

#include "rtc/core/random.h"

#include <mbedtls/base64.h>
#include <mbedtls/sha1.h>

#include <cstring>

namespace rtc::ws {
namespace {

constexpr const char *websocket_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"; // RFC 6455 section 1.3

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Strips spaces and tabs only, the optional whitespace around header values, so a value of nothing
// but blanks becomes empty.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// RFC 7230 section 3.2.6 token characters.
bool is_token_char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A comma-separated header value holds `token` (case-insensitive), e.g. Connection: keep-alive, Upgrade.
bool list_contains(const std::string *value, std::string_view token)
{
    if (!value)
        return false;
    std::string_view rest = *value;
    // Each comma-separated piece is trimmed and compared. For "keep-alive, Upgrade" and token
    // "upgrade", the first piece fails and the second, " Upgrade" once trimmed, matches.
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        if (equals_nocase(trim(rest.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

// Sized for the encodings made here, with room for the terminating NUL that mbedtls writes: 16
// bytes become 24 characters and a 20-byte digest becomes 28. An encoding failure yields an empty
// string.
std::string base64(const unsigned char *data, size_t size)
{
    unsigned char out[64];
    size_t written = 0;
    if (mbedtls_base64_encode(out, sizeof out, &written, data, size) != 0)
        return {};
    return std::string(reinterpret_cast<char *>(out), written);
}

std::string http_error(const char *status, const char *extra_headers)
{
    // Each extra header passed in ends with CRLF, so the final CRLF here ends the head.
    // Content-Length 0 says there is no body.
    return std::string("HTTP/1.1 ") + status + "\r\nConnection: close\r\nContent-Length: 0\r\n" + extra_headers +
           "\r\n";
}

} // namespace

const std::string *HttpHead::find(std::string_view name) const
{
    for (auto &[key, value] : headers)
        if (equals_nocase(key, name))
            return &value;
    return nullptr;
}

HeadStatus parse_http_head(const char *data, size_t size, HttpHead &head, size_t &head_size)
{
    // Only the first max_handshake_bytes are searched, so a head that never ends is refused once
    // that many bytes are in rather than waited on. For example, 8192 bytes without an empty line
    // give Invalid, and 300 bytes give Incomplete.
    std::string_view text(data, size < max_handshake_bytes ? size : max_handshake_bytes);
    size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return size >= max_handshake_bytes ? HeadStatus::Invalid : HeadStatus::Incomplete;

    // Built aside so that `head` keeps its old contents when the input turns out Invalid.
    HttpHead parsed;
    // Keeps the CRLF of the last header line, so every line ends in CRLF and the find below always
    // succeeds. For "GET / HTTP/1.1\r\nHost: a\r\n\r\n", end is 23, lines is 25 bytes and
    // head_size is 27.
    std::string_view lines = text.substr(0, end + 2);
    bool first = true;
    while (!lines.empty()) {
        size_t eol = lines.find("\r\n");
        std::string_view line = lines.substr(0, eol);
        lines.remove_prefix(eol + 2);
        // A bare CR, LF or NUL inside a line is refused rather than split on.
        for (char c : line)
            if (c == '\0' || c == '\r' || c == '\n')
                return HeadStatus::Invalid;
        if (first) {
            if (line.empty())
                return HeadStatus::Invalid;
            parsed.start_line = std::string(line);
            first = false;
            continue;
        }
        size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            return HeadStatus::Invalid; // also rejects obsolete line folding (RFC 7230 section 3.2.4)
        for (char c : line.substr(0, colon))
            if (!is_token_char(c))
                return HeadStatus::Invalid;
        if (parsed.headers.size() >= max_header_count)
            return HeadStatus::Invalid;
        parsed.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    head = std::move(parsed);
    head_size = end + 4;
    return HeadStatus::Complete;
}

std::string make_client_key()
{
    uint8_t nonce[16];
    random_bytes(nonce, sizeof nonce);
    return base64(nonce, sizeof nonce);
}

// RFC 6455 section 4.1: the opening handshake request.
std::string build_client_request(const Url &url, const std::string &key)
{
    return "GET " + url.resource + " HTTP/1.1\r\n" + "Host: " + host_header(url) + "\r\n" +
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Key: " +
           key + "\r\n" + "Sec-WebSocket-Version: 13\r\n\r\n";
}

std::string accept_value(const std::string &key)
{
    // The key is hashed exactly as sent, with no trimming or decoding.
    std::string input = key + websocket_guid;
    unsigned char digest[20];
    mbedtls_sha1_ret(reinterpret_cast<const unsigned char *>(input.data()), input.size(), digest);
    return base64(digest, sizeof digest);
}

// RFC 6455 section 4.1, the client's checks of the server's response.
std::string check_server_response(const HttpHead &head, const std::string &key)
{
    std::string_view line = head.start_line;
    // Requiring 12 characters guarantees that the three status digits after "HTTP/1.1 " exist for
    // the next check.
    if (line.size() < 12 || line.substr(0, 9) != "HTTP/1.1 ")
        return "malformed status line";
    // Any other status is reported with its code and reason phrase, e.g. "HTTP status 404 Not
    // Found".
    if (line.substr(9, 3) != "101")
        return "HTTP status " + std::string(line.substr(9));
    if (!list_contains(head.find("Upgrade"), "websocket"))
        return "missing Upgrade: websocket";
    if (!list_contains(head.find("Connection"), "upgrade"))
        return "missing Connection: Upgrade";
    const std::string *accept = head.find("Sec-WebSocket-Accept");
    if (!accept || *accept != accept_value(key))
        return "wrong Sec-WebSocket-Accept";
    // We offered no extension and no subprotocol, so the server may select none.
    if (head.find("Sec-WebSocket-Extensions"))
        return "unrequested extension";
    if (head.find("Sec-WebSocket-Protocol"))
        return "unrequested subprotocol";
    return {};
}

// RFC 6455 section 4.2.1, the server's checks of the client's request.
std::optional<std::string> check_client_request(const HttpHead &head, std::string &key)
{
    std::string_view line = head.start_line;
    size_t first_space = line.find(' ');
    size_t last_space = line.rfind(' ');
    // Needs at least two spaces, for method, target and version; the target is whatever lies
    // between the first and the last space.
    if (first_space == std::string_view::npos || first_space == last_space)
        return http_error("400 Bad Request", "");
    if (line.substr(0, first_space) != "GET")
        return http_error("405 Method Not Allowed", "Allow: GET\r\n");
    if (line.substr(last_space + 1) != "HTTP/1.1")
        return http_error("400 Bad Request", "");
    if (!head.find("Host"))
        return http_error("400 Bad Request", "");
    if (!list_contains(head.find("Upgrade"), "websocket") || !list_contains(head.find("Connection"), "upgrade"))
        return http_error("426 Upgrade Required", "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n");
    const std::string *version = head.find("Sec-WebSocket-Version");
    if (!version || *version != "13")
        return http_error("426 Upgrade Required", "Sec-WebSocket-Version: 13\r\n");
    const std::string *client_key = head.find("Sec-WebSocket-Key");
    // A 24-character base64 string decodes to at most 18 bytes, so 32 bytes is room enough. Only
    // exactly 16 decoded bytes are accepted.
    unsigned char nonce[32];
    size_t nonce_size = 0;
    if (!client_key || client_key->size() != 24 ||
        mbedtls_base64_decode(nonce, sizeof nonce, &nonce_size,
                              reinterpret_cast<const unsigned char *>(client_key->data()), client_key->size()) != 0 ||
        nonce_size != 16)
        return http_error("400 Bad Request", "");
    // The key is kept as its sent text, because accept_value hashes that text and not the decoded
    // bytes.
    key = *client_key;
    return std::nullopt;
}

std::string build_server_response(const std::string &key)
{
    return "HTTP/1.1 101 Switching Protocols\r\n"
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           accept_value(key) + "\r\n\r\n";
}

} // namespace rtc::ws
