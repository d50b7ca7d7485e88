#include "rtc/pc/dtls_transport.h"

#include "rtc/core/log.h"
#include "rtc/core/mbedtls_error.h"
#include "rtc/core/random.h"

#include <cstring>

namespace rtc::pc {
namespace {

// ECDSA first: our own certificate is P-256. RSA ones stay for peers whose certificate is RSA.
const int cipher_suites[] = {
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256,       MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256, MBEDTLS_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,
    MBEDTLS_TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384,         0,
};

// Key exchange: the fast curves first. MbedTLS's default order puts secp521r1 first,
// which costs several milliseconds of every handshake; browsers and aiortc offer
// x25519 and P-256. The larger NIST curves stay for peers that have nothing else
// (the list also bounds the curves accepted in a peer's ECDSA certificate).
const mbedtls_ecp_group_id key_exchange_curves[] = {
    MBEDTLS_ECP_DP_CURVE25519, MBEDTLS_ECP_DP_SECP256R1, MBEDTLS_ECP_DP_SECP384R1,
    MBEDTLS_ECP_DP_SECP521R1,  MBEDTLS_ECP_DP_NONE,
};

constexpr size_t max_records_per_datagram = 64; // bounds the read loop on one datagram

} // namespace

const char *dtls_state_name(DtlsTransport::State state)
{
    switch (state) {
    case DtlsTransport::State::New:
        return "new";
    case DtlsTransport::State::Handshaking:
        return "handshaking";
    case DtlsTransport::State::Connected:
        return "connected";
    case DtlsTransport::State::Failed:
        return "failed";
    case DtlsTransport::State::Closed:
        return "closed";
    }
    return "?";
}

DtlsTransport::DtlsTransport(bool is_client, std::shared_ptr<Certificate> certificate,
                             std::optional<Fingerprint> remote_fingerprint, DtlsCallbacks callbacks)
    : is_client_(is_client)
    , certificate_(std::move(certificate))
    , remote_fingerprint_(remote_fingerprint)
    , callbacks_(std::move(callbacks))
{
    mbedtls_ssl_config_init(&config_);
    mbedtls_ssl_init(&ssl_);
    int ret = mbedtls_ssl_config_defaults(&config_, is_client ? MBEDTLS_SSL_IS_CLIENT : MBEDTLS_SSL_IS_SERVER,
                                          MBEDTLS_SSL_TRANSPORT_DATAGRAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (ret == 0) {
        mbedtls_ssl_conf_rng(&config_, mbedtls_random, nullptr);
        mbedtls_ssl_conf_min_version(&config_, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
        mbedtls_ssl_conf_ciphersuites(&config_, cipher_suites);
        mbedtls_ssl_conf_curves(&config_, key_exchange_curves);
        // Both sides present self-signed certificates; trust comes from the fingerprint
        // alone (verify_certificate and finish_handshake). OPTIONAL makes the server
        // ask for the client's certificate without needing a CA chain.
        mbedtls_ssl_conf_authmode(&config_, MBEDTLS_SSL_VERIFY_OPTIONAL);
        mbedtls_ssl_conf_verify(&config_, verify_certificate, this);
        mbedtls_ssl_conf_handshake_timeout(&config_, handshake_timeout_min_ms, handshake_timeout_max_ms);
        // HelloVerifyRequest cookies would need a session reset per client; ICE's
        // connectivity checks have already proved the peer's address (RFC 8842 section 5).
        mbedtls_ssl_conf_dtls_cookies(&config_, nullptr, nullptr, nullptr);
        ret = mbedtls_ssl_conf_own_cert(&config_, &certificate_->crt, &certificate_->signing_key);
    }
    if (ret == 0)
        ret = mbedtls_ssl_setup(&ssl_, &config_);
    if (ret != 0) {
        RTC_LOG_ERROR("DTLS set-up failed: %s", mbedtls_error_text(ret).c_str());
        state_ = State::Failed;
        return;
    }
    mbedtls_ssl_set_bio(&ssl_, this, bio_send, bio_recv, nullptr);
    mbedtls_ssl_set_timer_cb(&ssl_, this, timer_set, timer_get);
    mbedtls_ssl_set_mtu(&ssl_, dtls_mtu);
}

DtlsTransport::~DtlsTransport()
{
    mbedtls_ssl_free(&ssl_);
    mbedtls_ssl_config_free(&config_);
}

void DtlsTransport::start(Clock::time_point now)
{
    if (state_ != State::New)
        return;
    now_ = now;
    state_ = State::Handshaking;
    RTC_LOG_DEBUG("DTLS %s starting", is_client_ ? "client" : "server");
    if (is_client_)
        advance();
}

void DtlsTransport::handle_datagram(const uint8_t *data, size_t size, Clock::time_point now)
{
    now_ = now;
    if (state_ == State::New)
        start(now); // the peer was quicker than our own start
    if (state_ == State::Handshaking && !is_client_) {
        std::vector<uint8_t> joined = reassembler_.feed(data, size);
        if (!joined.empty())
            feed(joined.data(), joined.size());
        return;
    }
    feed(data, size);
}

void DtlsTransport::feed(const uint8_t *data, size_t size)
{
    if (state_ != State::Handshaking && state_ != State::Connected)
        return;
    incoming_.assign(data, data + size);
    incoming_ready_ = true;
    advance();
    incoming_ready_ = false; // whatever MbedTLS left unread is not a whole record
}

void DtlsTransport::handle_timeout(Clock::time_point now)
{
    now_ = now;
    if (final_deadline_ && now >= *final_deadline_)
        advance();
}

std::optional<Clock::time_point> DtlsTransport::next_deadline() const
{
    if (state_ != State::Handshaking && state_ != State::Connected)
        return std::nullopt;
    return final_deadline_;
}

void DtlsTransport::advance()
{
    if (state_ == State::Handshaking) {
        int ret = mbedtls_ssl_handshake(&ssl_);
        if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE)
            return;
        if (ret == MBEDTLS_ERR_SSL_TIMEOUT)
            return fail("DTLS handshake timed out");
        if (ret != 0)
            return fail("DTLS handshake failed: " + mbedtls_error_text(ret));
        finish_handshake();
        if (state_ != State::Connected)
            return;
    }
    if (state_ == State::Connected)
        read_records();
}

// RFC 8122 section 5 / RFC 8842 section 5: the certificate must match the
// fingerprint the peer signalled; a peer that sent none is refused as well.
void DtlsTransport::finish_handshake()
{
    const mbedtls_x509_crt *peer = mbedtls_ssl_get_peer_cert(&ssl_);
    if (!peer)
        return fail("DTLS peer sent no certificate");
    if (!remote_fingerprint_ || sha256_fingerprint(peer->raw.p, peer->raw.len) != *remote_fingerprint_)
        return fail("DTLS peer certificate does not match its fingerprint");
    state_ = State::Connected;
    RTC_LOG_DEBUG("DTLS %s connected with %s", is_client_ ? "client" : "server", mbedtls_ssl_get_ciphersuite(&ssl_));
    if (callbacks_.on_connected)
        callbacks_.on_connected();
}

void DtlsTransport::read_records()
{
    uint8_t buffer[MBEDTLS_SSL_IN_CONTENT_LEN];
    for (size_t i = 0; i < max_records_per_datagram && state_ == State::Connected; ++i) {
        int ret = mbedtls_ssl_read(&ssl_, buffer, sizeof buffer);
        if (ret > 0) {
            if (callbacks_.on_data)
                callbacks_.on_data(buffer, size_t(ret));
            // A datagram mostly holds one record: asking for another only to hear
            // "want read" went through MbedTLS's record layer once more per datagram.
            if (!mbedtls_ssl_check_pending(&ssl_))
                return;
            continue;
        }
        if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE || ret == 0)
            return;
        if (ret == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
            state_ = State::Closed;
            RTC_LOG_DEBUG("DTLS peer closed the connection");
            if (callbacks_.on_closed)
                callbacks_.on_closed();
            return;
        }
        if (ret == MBEDTLS_ERR_SSL_TIMEOUT)
            return; // nothing to read yet; a retransmission of our last flight was due
        return fail("DTLS read failed: " + mbedtls_error_text(ret));
    }
}

bool DtlsTransport::send(const uint8_t *data, size_t size)
{
    if (state_ != State::Connected)
        return false;
    int ret = mbedtls_ssl_write(&ssl_, data, size);
    if (ret < 0) {
        RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "DTLS write failed: %s", mbedtls_error_text(ret).c_str());
        return false;
    }
    return size_t(ret) == size;
}

void DtlsTransport::close()
{
    if (state_ == State::Connected)
        mbedtls_ssl_close_notify(&ssl_);
    if (state_ != State::Failed)
        state_ = State::Closed;
    final_deadline_.reset();
}

void DtlsTransport::fail(const std::string &reason)
{
    if (state_ == State::Failed || state_ == State::Closed)
        return;
    state_ = State::Failed;
    final_deadline_.reset();
    RTC_LOG_WARNING("%s", reason.c_str());
    if (callbacks_.on_failed)
        callbacks_.on_failed(reason);
}

int DtlsTransport::bio_send(void *self, const unsigned char *data, size_t size)
{
    auto *t = static_cast<DtlsTransport *>(self);
    if (t->callbacks_.send_datagram)
        t->callbacks_.send_datagram(data, size);
    return int(size); // a lost datagram is DTLS's to retransmit
}

int DtlsTransport::bio_recv(void *self, unsigned char *data, size_t size)
{
    auto *t = static_cast<DtlsTransport *>(self);
    if (!t->incoming_ready_)
        return MBEDTLS_ERR_SSL_WANT_READ;
    t->incoming_ready_ = false;
    size_t n = std::min(size, t->incoming_.size());
    std::memcpy(data, t->incoming_.data(), n);
    return int(n);
}

void DtlsTransport::timer_set(void *self, uint32_t intermediate_ms, uint32_t final_ms)
{
    auto *t = static_cast<DtlsTransport *>(self);
    if (final_ms == 0) {
        t->intermediate_deadline_.reset();
        t->final_deadline_.reset();
        return;
    }
    t->intermediate_deadline_ = t->now_ + std::chrono::milliseconds(intermediate_ms);
    t->final_deadline_ = t->now_ + std::chrono::milliseconds(final_ms);
}

int DtlsTransport::timer_get(void *self)
{
    auto *t = static_cast<DtlsTransport *>(self);
    if (!t->final_deadline_)
        return -1;
    if (t->now_ >= *t->final_deadline_)
        return 2;
    if (t->now_ >= *t->intermediate_deadline_)
        return 1;
    return 0;
}

int DtlsTransport::verify_certificate(void *self, mbedtls_x509_crt *crt, int depth, uint32_t *flags)
{
    auto *t = static_cast<DtlsTransport *>(self);
    if (depth != 0)
        return 0;
    if (!t->remote_fingerprint_ || sha256_fingerprint(crt->raw.p, crt->raw.len) != *t->remote_fingerprint_)
        return MBEDTLS_ERR_X509_FATAL_ERROR; // aborts the handshake with an alert
    *flags = 0;                              // self-signed is expected: the fingerprint is the trust anchor
    // The handshake's signature is verified with this key after this call; left as
    // it was when it cannot take our table, which only costs time.
    adopt_generator_table(crt->pk, *t->certificate_);
    return 0;
}

} // namespace rtc::pc
