// Readable text for an MbedTLS error code, for the TLS and DTLS transports' logs and
// error reports. Header-only: only the parts that link MbedTLS include it.
#pragma once

#include <mbedtls/error.h>

#include <string>

namespace rtc {

inline std::string mbedtls_error_text(int code)
{
    char text[160];
    mbedtls_strerror(code, text, sizeof text);
    return text;
}

} // namespace rtc
