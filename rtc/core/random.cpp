#include "rtc/core/random.h"

#include "rtc/core/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/random.h>

namespace rtc {

void random_bytes(uint8_t *out, size_t size)
{
    while (size > 0) {
        ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            RTC_LOG_FATAL("getrandom failed: %s", std::strerror(errno));
            std::abort(); // no entropy means no safe credential or key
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

int mbedtls_random(void *, unsigned char *out, size_t size)
{
    random_bytes(out, size);
    return 0;
}

} // namespace rtc
