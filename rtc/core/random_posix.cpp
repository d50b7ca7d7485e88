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

} // namespace rtc
