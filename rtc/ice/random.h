// Unpredictable bytes from the kernel, for transaction ids, tie-breakers and
// credentials (RFC 8445 section 5.3 asks for at least 24 and 128 random bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rtc::ice {

void random_bytes(uint8_t *out, size_t size);
uint64_t random_u64();
// `length` characters from the ice-char set (ALPHA / DIGIT / "+" / "/").
std::string random_ice_chars(size_t length);

} // namespace rtc::ice
