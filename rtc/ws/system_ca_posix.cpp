#include "rtc/ws/system_ca.h"

#include "rtc/core/log.h"

namespace rtc::ws {
namespace {

constexpr const char *system_ca_file = "/etc/ssl/certs/ca-certificates.crt"; // Debian's bundle
constexpr const char *system_ca_dir = "/etc/ssl/certs";

} // namespace

void load_system_ca(mbedtls_x509_crt &chain)
{
    // A positive result counts certificates that could not be parsed; the rest are in.
    if (mbedtls_x509_crt_parse_file(&chain, system_ca_file) < 0)
        RTC_LOG_WARNING("TLS: cannot read CA file %s", system_ca_file);
    if (chain.version == 0)
        mbedtls_x509_crt_parse_path(&chain, system_ca_dir);
}

} // namespace rtc::ws
