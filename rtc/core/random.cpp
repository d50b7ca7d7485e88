#include "rtc/core/random.h"

namespace rtc {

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
