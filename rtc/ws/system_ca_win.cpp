/*
 * Fills an MbedTLS certificate chain from the Windows ROOT system store, adding each X.509
 * certificate that MbedTLS can parse and counting the ones it cannot.
 */
#include "rtc/ws/system_ca.h"

#include "rtc/core/log.h"
#include "rtc/core/sockets.h"

#include <windows.h>

#include <wincrypt.h>

namespace rtc::ws {

void load_system_ca(mbedtls_x509_crt &chain)
{
    HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
    if (!store) {
        RTC_LOG_WARNING("TLS: cannot open the ROOT certificate store: %s",
                        sys::windows_error_text(::GetLastError()).c_str());
        return;
    }
    int unreadable = 0;
    // Passing the previous context back to CertEnumCertificatesInStore releases it, so the loop
    // holds one certificate at a time and ends on null.
    for (PCCERT_CONTEXT cert = nullptr; (cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr;)
        if ((cert->dwCertEncodingType & X509_ASN_ENCODING) &&
            mbedtls_x509_crt_parse_der(&chain, cert->pbCertEncoded, cert->cbCertEncoded) != 0)
            ++unreadable; // a key type or extension MbedTLS does not know: that root stays out
    ::CertCloseStore(store, 0);
    if (unreadable)
        RTC_LOG_DEBUG("TLS: %d root certificates left out", unreadable);
}

} // namespace rtc::ws
