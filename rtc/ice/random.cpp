#include "rtc/ice/random.h"

#include <vector>

namespace rtc::ice {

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
