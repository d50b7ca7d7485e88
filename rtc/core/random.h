// Unpredictable bytes from the system (getrandom, BCryptGenRandom), for everything
// the library must not let a peer guess: ICE credentials and transaction ids
// (RFC 8445 section 5.3), WebSocket keys and masks (RFC 6455 section 5.3), and TLS.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtc {

void random_bytes(uint8_t *out, size_t size);
uint64_t random_u64();

// MbedTLS's f_rng signature over the same source; `context` is unused.
int mbedtls_random(void *context, unsigned char *out, size_t size);

} // namespace rtc
