#include "rtc/core/random.h"

#include "rtc/core/log.h"

#include <climits>
#include <cstdlib>

#include <windows.h>

#include <bcrypt.h>

namespace rtc {

void random_bytes(uint8_t *out, size_t size)
{
    while (size > 0) {
        ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
        NTSTATUS status = ::BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            RTC_LOG_FATAL("BCryptGenRandom failed: status 0x%08lx", static_cast<unsigned long>(status));
            std::abort(); // no entropy means no safe credential or key
        }
        out += chunk;
        size -= chunk;
    }
}

} // namespace rtc
