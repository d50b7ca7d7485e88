// Unpredictable bytes from the kernel, for handshake keys and masking keys
// (RFC 6455 §5.3 asks for a strong source of entropy) and for TLS.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtc::ws {

void random_bytes(uint8_t *out, size_t size);

// MbedTLS's f_rng signature over the same source; `context` is unused.
int mbedtls_random(void *context, unsigned char *out, size_t size);

} // namespace rtc::ws
