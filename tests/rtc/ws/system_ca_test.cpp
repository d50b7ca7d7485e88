// The system's trusted roots, which a wss:// client without SSL_CERT_FILE relies on.
#include "rtc/ws/system_ca.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemCa, LoadsTrustedRootsThatCanSignCertificates)
{
    mbedtls_x509_crt chain;
    mbedtls_x509_crt_init(&chain);
    rtc::ws::load_system_ca(chain);
    int roots = 0, authorities = 0;
    for (const mbedtls_x509_crt *cert = &chain; cert && cert->version != 0; cert = cert->next) {
        ++roots;
        authorities += cert->ca_istrue ? 1 : 0;
    }
    mbedtls_x509_crt_free(&chain);
    EXPECT_GT(roots, 0);
    EXPECT_GT(authorities, 0);
}

} // namespace
