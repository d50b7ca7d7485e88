// Drives the STUN parser, and the integrity check on whatever it accepted, with
// arbitrary bytes; a parsed message must also survive a re-encode and parse again.
#include "rtc/ice/stun.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 60000)
        return 0; // keeps the re-encoded length inside 16 bits
    rtc::ice::StunMessage message;
    if (!rtc::ice::stun_parse(data, size, message))
        return 0;
    rtc::ice::stun_check_integrity(data, size, message, "fuzz-key");
    auto bytes = rtc::ice::stun_encode(message, "key", true);
    rtc::ice::StunMessage again;
    if (!rtc::ice::stun_parse(bytes.data(), bytes.size(), again) ||
        !rtc::ice::stun_check_integrity(bytes.data(), bytes.size(), again, "key"))
        std::abort();
    return 0;
}
