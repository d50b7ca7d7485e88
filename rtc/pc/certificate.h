// The DTLS identity of our peer connections: a self-signed ECDSA P-256 certificate
// made at run time, and its SHA-256 fingerprint for the description (RFC 8122).
#pragma once

#include "rtc/pc/sdp.h"

#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include <memory>

namespace rtc::pc {

struct Certificate {
    Certificate();
    ~Certificate();
    Certificate(const Certificate &) = delete;
    Certificate &operator=(const Certificate &) = delete;

    mbedtls_pk_context key; // the certificate's own, as written into it
    // The same key for signing in handshakes. MbedTLS signs with a key of the type the
    // certificate names (ECKEY) through a fresh copy of it, which builds its curve's
    // table of generator multiples anew for every signature, about half the cost; a
    // key of type ECDSA signs in place, with the table made once with the key.
    mbedtls_pk_context signing_key;
    mbedtls_x509_crt crt;
    Fingerprint fingerprint{};
};

// nullptr when key generation or encoding failed. Other curves than P-256 only for tests
// of peers that use them.
std::shared_ptr<Certificate> make_certificate(mbedtls_ecp_group_id curve = MBEDTLS_ECP_DP_SECP256R1);

// The process's one certificate, made at the first call; every peer connection
// presents it, so a connection does not pay for a key and a signature of its own.
// Safe from any thread; nullptr (and tried again at the next call) when making it failed.
std::shared_ptr<Certificate> process_certificate();

Fingerprint sha256_fingerprint(const uint8_t *der, size_t size);

// MbedTLS verifies a peer's handshake signature with its certificate's key (ECKEY)
// through a fresh ECDSA copy, whose group builds the table of generator multiples
// again for each verification, about as costly as the verification's own
// multiplications. This replaces such a key on our own curve by an ECDSA-typed one
// with a copy of our table; true when it did. Other keys, and any that could not be
// copied, are left as they are.
bool adopt_generator_table(mbedtls_pk_context &peer_key, const Certificate &own);

} // namespace rtc::pc
