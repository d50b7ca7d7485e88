#include "rtc/ice/random.h"

#include "rtc/core/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/random.h>

namespace rtc::ice {

void random_bytes(uint8_t *out, size_t size)
{
    while (size > 0) {
        ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            RTC_LOG_FATAL("getrandom failed: %s", std::strerror(errno));
            std::abort(); // credentials must never be predictable
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
}

uint64_t random_u64()
{
    uint8_t bytes[8];
    random_bytes(bytes, sizeof bytes);
    uint64_t value = 0;
    for (uint8_t b : bytes)
        value = value << 8 | b;
    return value;
}

std::string random_ice_chars(size_t length)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out(length, 'A');
    std::vector<uint8_t> bytes(length);
    random_bytes(bytes.data(), bytes.size());
    for (size_t i = 0; i < length; ++i)
        out[i] = alphabet[bytes[i] & 63]; // 64 symbols: no modulo bias
    return out;
}

} // namespace rtc::ice
