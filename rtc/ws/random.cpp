#include "rtc/ws/random.h"

#include <cerrno>
#include <cstdlib>

#include <sys/random.h>

namespace rtc::ws {

void random_bytes(uint8_t *out, size_t size)
{
    while (size > 0) {
        ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            std::abort(); // no entropy means no safe key; the kernel has had getrandom since 3.17
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
}

int mbedtls_random(void *, unsigned char *out, size_t size)
{
    random_bytes(out, size);
    return 0;
}

} // namespace rtc::ws
