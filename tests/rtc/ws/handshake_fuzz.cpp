// Drives the HTTP upgrade parsing and both sides' checks, and the URL parser,
// with arbitrary bytes.
#include "rtc/ws/handshake.h"
#include "rtc/ws/url.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    rtc::ws::HttpHead head;
    size_t head_size = 0;
    if (rtc::ws::parse_http_head(text, size, head, head_size) == rtc::ws::HeadStatus::Complete) {
        if (head_size > size || head_size > rtc::ws::max_handshake_bytes)
            __builtin_trap();
        std::string key;
        rtc::ws::check_client_request(head, key);
        rtc::ws::check_server_response(head, "dGhlIHNhbXBsZSBub25jZQ==");
    }
    if (auto url = rtc::ws::parse_url(std::string_view(text, size)))
        rtc::ws::host_header(*url);
    return 0;
}
