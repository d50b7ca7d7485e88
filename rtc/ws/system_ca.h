// The system's trusted CA certificates, for TLS clients that were given none: Debian's
// bundle (or the certificate directory) on POSIX, the "ROOT" store on Windows.
#pragma once

#include <mbedtls/x509_crt.h>

namespace rtc::ws {

// Adds what it can parse to `chain`; logs a warning for what it cannot read.
void load_system_ca(mbedtls_x509_crt &chain);

} // namespace rtc::ws
