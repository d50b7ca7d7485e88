#include "rtc/pc/certificate.h"

#include "rtc/core/log.h"
#include "rtc/core/random.h"

#include <mbedtls/ecdsa.h>
#include <mbedtls/md.h>
#include <mbedtls/platform.h>

#include <mutex>
#include <vector>

namespace rtc::pc {
namespace {

constexpr size_t max_certificate_der = 4096; // a P-256 self-signed certificate is about 400 bytes

// Making the key computed the table of its curve's generator multiples in the key's
// group; a copy of the group gets the curve, not the table.
int copy_generator_table(const mbedtls_ecp_group &from, mbedtls_ecp_group &to)
{
    if (!from.T || to.T || from.id != to.id)
        return 0; // the first signature makes it
    auto *table = static_cast<mbedtls_ecp_point *>(mbedtls_calloc(from.T_size, sizeof(mbedtls_ecp_point)));
    if (!table)
        return MBEDTLS_ERR_ECP_ALLOC_FAILED;
    for (size_t i = 0; i < from.T_size; ++i)
        mbedtls_ecp_point_init(&table[i]);
    int ret = 0;
    for (size_t i = 0; i < from.T_size && ret == 0; ++i)
        ret = mbedtls_ecp_copy(&table[i], &from.T[i]);
    if (ret != 0) {
        for (size_t i = 0; i < from.T_size; ++i)
            mbedtls_ecp_point_free(&table[i]);
        mbedtls_free(table);
        return ret;
    }
    to.T = table; // freed with the group
    to.T_size = from.T_size;
    return 0;
}

} // namespace

Certificate::Certificate()
{
    mbedtls_pk_init(&key);
    mbedtls_pk_init(&signing_key);
    mbedtls_x509_crt_init(&crt);
}

Certificate::~Certificate()
{
    mbedtls_x509_crt_free(&crt);
    mbedtls_pk_free(&signing_key);
    mbedtls_pk_free(&key);
}

Fingerprint sha256_fingerprint(const uint8_t *der, size_t size)
{
    Fingerprint out{};
    mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), der, size, out.data());
    return out;
}

std::shared_ptr<Certificate> make_certificate(mbedtls_ecp_group_id curve)
{
    auto cert = std::make_shared<Certificate>();
    int ret = mbedtls_pk_setup(&cert->key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY));
    if (ret == 0)
        ret = mbedtls_ecp_gen_key(curve, mbedtls_pk_ec(cert->key), mbedtls_random, nullptr);
    if (ret == 0)
        ret = mbedtls_pk_setup(&cert->signing_key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECDSA));
    if (ret == 0)
        ret = mbedtls_ecdsa_from_keypair(mbedtls_pk_ec(cert->signing_key), mbedtls_pk_ec(cert->key));
    if (ret == 0)
        ret = copy_generator_table(mbedtls_pk_ec(cert->key)->grp, mbedtls_pk_ec(cert->signing_key)->grp);
    if (ret != 0) {
        RTC_LOG_ERROR("certificate key generation failed: -0x%04x", unsigned(-ret));
        return nullptr;
    }

    mbedtls_x509write_cert writer;
    mbedtls_x509write_crt_init(&writer);
    mbedtls_mpi serial;
    mbedtls_mpi_init(&serial);
    unsigned char serial_bytes[8];
    random_bytes(serial_bytes, sizeof serial_bytes);
    serial_bytes[0] &= 0x7f; // a positive serial number (RFC 5280 section 4.1.2.2)
    std::vector<unsigned char> buffer(max_certificate_der);
    int length = -1;
    if (mbedtls_mpi_read_binary(&serial, serial_bytes, sizeof serial_bytes) == 0) {
        mbedtls_x509write_crt_set_version(&writer, MBEDTLS_X509_CRT_VERSION_3);
        mbedtls_x509write_crt_set_md_alg(&writer, MBEDTLS_MD_SHA256);
        mbedtls_x509write_crt_set_subject_key(&writer, &cert->key);
        // Signed with the key that keeps its table; the subject key stays ECKEY, the
        // type a certificate's public key is written as.
        mbedtls_x509write_crt_set_issuer_key(&writer, &cert->signing_key);
        // Peers check only the fingerprint, so name and validity are nominal; a wide
        // fixed span keeps a wrong local clock from mattering.
        if (mbedtls_x509write_crt_set_subject_name(&writer, "CN=rtc") == 0 &&
            mbedtls_x509write_crt_set_issuer_name(&writer, "CN=rtc") == 0 &&
            mbedtls_x509write_crt_set_serial(&writer, &serial) == 0 &&
            mbedtls_x509write_crt_set_validity(&writer, "20240101000000", "20991231235959") == 0)
            // The DER is written at the end of the buffer.
            length = mbedtls_x509write_crt_der(&writer, buffer.data(), buffer.size(), mbedtls_random, nullptr);
    }
    mbedtls_mpi_free(&serial);
    mbedtls_x509write_crt_free(&writer);
    if (length <= 0) {
        RTC_LOG_ERROR("certificate encoding failed: -0x%04x", unsigned(-length));
        return nullptr;
    }
    const unsigned char *der = buffer.data() + buffer.size() - size_t(length);
    if (mbedtls_x509_crt_parse_der(&cert->crt, der, size_t(length)) != 0) {
        RTC_LOG_ERROR("certificate did not parse back");
        return nullptr;
    }
    cert->fingerprint = sha256_fingerprint(der, size_t(length));
    return cert;
}

bool adopt_generator_table(mbedtls_pk_context &peer_key, const Certificate &own)
{
    const mbedtls_ecp_group &table_group = mbedtls_pk_ec(own.signing_key)->grp;
    if (mbedtls_pk_get_type(&peer_key) != MBEDTLS_PK_ECKEY || !table_group.T ||
        mbedtls_pk_ec(peer_key)->grp.id != table_group.id)
        return false;
    mbedtls_pk_context verifying;
    mbedtls_pk_init(&verifying);
    int ret = mbedtls_pk_setup(&verifying, mbedtls_pk_info_from_type(MBEDTLS_PK_ECDSA));
    if (ret == 0)
        ret = mbedtls_ecdsa_from_keypair(mbedtls_pk_ec(verifying), mbedtls_pk_ec(peer_key));
    if (ret == 0)
        ret = copy_generator_table(table_group, mbedtls_pk_ec(verifying)->grp);
    if (ret != 0) {
        mbedtls_pk_free(&verifying);
        return false;
    }
    mbedtls_pk_free(&peer_key);
    peer_key = verifying; // the context owns its key through a pointer; freed with the certificate
    return true;
}

std::shared_ptr<Certificate> process_certificate()
{
    static std::mutex mutex;
    static std::shared_ptr<Certificate> shared; // guarded by mutex
    std::lock_guard lock(mutex);
    if (!shared)
        shared = make_certificate();
    return shared;
}

} // namespace rtc::pc
