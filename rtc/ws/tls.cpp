// TLS streams over MbedTLS 2.28, driven by the non-blocking socket: the BIO
// callbacks turn EAGAIN into WANT_READ / WANT_WRITE and the loop retries.
#include "rtc/ws/stream.h"

#include "rtc/core/log.h"
#include "rtc/core/mbedtls_error.h"
#include "rtc/core/random.h"
#include "rtc/core/sockets.h"
#include "rtc/ws/system_ca.h"

#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace rtc::ws {
namespace {

// Send callback given to mbedtls_ssl_set_bio with the address of the stream's fd_. It returns the
// bytes the kernel took and retries EINTR. A full socket buffer becomes
// MBEDTLS_ERR_SSL_WANT_WRITE, which mbedtls_ssl_* hand back to TlsStream instead of blocking.
int bio_send(void *context, const unsigned char *data, size_t size)
{
    int fd = *static_cast<int *>(context);
    for (;;) {
        long sent = sys::send_bytes(fd, data, size);
        if (sent >= 0)
            return static_cast<int>(sent);
        int error = sys::last_error();
        if (error == EINTR)
            continue;
        if (sys::would_block(error))
            return MBEDTLS_ERR_SSL_WANT_WRITE;
        // EPIPE and ECONNRESET become MBEDTLS_ERR_NET_CONN_RESET, which read and write turn into
        // "connection reset"; any other error is a generic send failure.
        return error == EPIPE || error == ECONNRESET ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_SEND_FAILED;
    }
}

// Receive counterpart of bio_send. A zero return passes the peer's TCP shutdown to MbedTLS as end
// of stream, and an empty socket buffer becomes MBEDTLS_ERR_SSL_WANT_READ.
int bio_recv(void *context, unsigned char *buffer, size_t size)
{
    int fd = *static_cast<int *>(context);
    for (;;) {
        long got = sys::receive_bytes(fd, buffer, size);
        if (got >= 0)
            return static_cast<int>(got);
        int error = sys::last_error();
        if (error == EINTR)
            continue;
        if (sys::would_block(error))
            return MBEDTLS_ERR_SSL_WANT_READ;
        return error == ECONNRESET ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_RECV_FAILED;
    }
}

// The CA store and client configuration, shared by every client connection and
// rebuilt when SSL_CERT_FILE / SSL_CERT_DIR change.
struct ClientContext {
    // The environment values this context was built from, with an unset or empty variable kept as
    // an empty string; load_client_context compares both to decide whether the cache still fits.
    std::string ca_file, ca_dir;
    mbedtls_x509_crt ca;
    mbedtls_ssl_config config;
    // Both MbedTLS objects are initialised before load_client_context can return early, so the
    // destructor can free a context whose build failed half way.
    ClientContext() { mbedtls_x509_crt_init(&ca), mbedtls_ssl_config_init(&config); }
    ~ClientContext() { mbedtls_ssl_config_free(&config), mbedtls_x509_crt_free(&ca); }
    ClientContext(const ClientContext &) = delete;
    ClientContext &operator=(const ClientContext &) = delete;
};

std::mutex client_context_mutex;
// Each stream holds its own shared_ptr, so replacing or resetting this one never frees a
// configuration that an open stream still uses.
std::shared_ptr<ClientContext> client_context; // guarded by client_context_mutex

// Returns the cached context while both variables match what it was built from; otherwise builds,
// caches and returns a new one. It returns null with error set when no CA certificate loads or the
// defaults fail, and the old cache then stays in place.
std::shared_ptr<ClientContext> load_client_context(std::string &error)
{
    const char *file_env = std::getenv("SSL_CERT_FILE");
    const char *dir_env = std::getenv("SSL_CERT_DIR");
    std::string file = file_env && *file_env ? file_env : "";
    std::string dir = dir_env && *dir_env ? dir_env : "";

    // The lock covers both the comparison and the build, so two threads with the same settings
    // build at most one new context.
    std::lock_guard lock(client_context_mutex);
    if (client_context && client_context->ca_file == file && client_context->ca_dir == dir)
        return client_context;

    auto context = std::make_shared<ClientContext>();
    context->ca_file = file;
    context->ca_dir = dir;
    // A positive result counts certificates that could not be parsed; the rest are in.
    if (!file.empty() && mbedtls_x509_crt_parse_file(&context->ca, file.c_str()) < 0)
        RTC_LOG_WARNING("TLS: cannot read CA file %s", file.c_str());
    if (!dir.empty() && mbedtls_x509_crt_parse_path(&context->ca, dir.c_str()) < 0)
        RTC_LOG_WARNING("TLS: cannot read CA directory %s", dir.c_str());
    // The system store is used only when neither variable is set; a file or directory that is set
    // but unreadable leaves the chain empty, and the check below then fails.
    if (file.empty() && dir.empty())
        load_system_ca(context->ca);
    // A chain whose first entry was never filled keeps version 0, so this means no certificate was
    // parsed from any source.
    if (context->ca.version == 0) {
        error = "TLS: no trusted CA certificates";
        return nullptr;
    }

    int rc = mbedtls_ssl_config_defaults(&context->config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                         MBEDTLS_SSL_PRESET_DEFAULT);
    if (rc != 0) {
        error = "TLS: " + mbedtls_error_text(rc);
        return nullptr;
    }
    // Never continue with an unverified peer.
    mbedtls_ssl_conf_authmode(&context->config, MBEDTLS_SSL_VERIFY_REQUIRED);
    // The chain is referenced rather than copied, which is why ca lives in the same object as
    // config.
    mbedtls_ssl_conf_ca_chain(&context->config, &context->ca, nullptr);
    mbedtls_ssl_conf_rng(&context->config, mbedtls_random, nullptr);
    // Peers that offer only older protocol versions fail the handshake.
    mbedtls_ssl_conf_min_version(&context->config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3); // TLS 1.2
    // The context is cached only once it is fully built, so a failure above never replaces a
    // working context.
    client_context = context;
    return context;
}

// One TLS connection, client or server, over a socket descriptor the stream does not own. The
// mbedtls_ssl_context reads and writes through bio_send and bio_recv. keep_alive_ holds the shared
// configuration for as long as the context lives.
class TlsStream final : public Stream {
public:
    // keep_alive_ owns either a ClientContext or a TlsServerContext, with the type erased.
    TlsStream(int fd, std::shared_ptr<void> keep_alive) : fd_(fd), keep_alive_(std::move(keep_alive))
    {
        mbedtls_ssl_init(&ssl_);
    }
    ~TlsStream() override { mbedtls_ssl_free(&ssl_); }

    // Must succeed before any other call. It binds the context to config and, for a client, sets
    // the host name; host is null on the server side. The BIO gets the address of fd_, so the
    // stream must stay at one address while the context is in use.
    bool setup(const mbedtls_ssl_config *config, const std::string *host, std::string &error)
    {
        int rc = mbedtls_ssl_setup(&ssl_, config);
        // Sets SNI and the name the certificate must carry (RFC 6066 section 3, RFC 6125).
        if (rc == 0 && host)
            rc = mbedtls_ssl_set_hostname(&ssl_, host->c_str());
        if (rc != 0) {
            error = "TLS: " + mbedtls_error_text(rc);
            return false;
        }
        mbedtls_ssl_set_bio(&ssl_, &fd_, bio_send, bio_recv, nullptr);
        return true;
    }

    // Advances the handshake as far as the socket allows. The caller calls again on each readiness
    // event until Done, and uses wants_write to pick which readiness to wait for.
    IoResult handshake() override
    {
        int rc = mbedtls_ssl_handshake(&ssl_);
        if (rc == 0)
            return {IoStatus::Done};
        if (would_block(rc))
            return {IoStatus::WouldBlock};
        if (rc == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) {
            char info[512];
            // used is the number of characters written, or negative on error, which leaves the
            // reason empty.
            int used = mbedtls_x509_crt_verify_info(info, sizeof info, "", mbedtls_ssl_get_verify_result(&ssl_));
            std::string reason = used > 0 ? std::string(info, static_cast<size_t>(used)) : std::string();
            // Makes the reasons fit on one line: trailing newlines and spaces go and inner
            // newlines become semicolons, so "expired\nnot trusted\n" becomes "expired;not
            // trusted".
            while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
                reason.pop_back();
            for (auto &c : reason)
                if (c == '\n')
                    c = ';';
            return {IoStatus::Failed, 0,
                    "TLS: certificate verification failed" + (reason.empty() ? "" : " (" + reason + ")")};
        }
        // A peer that drops TCP during the handshake, by reset or by plain EOF, gets one readable
        // message instead of a raw MbedTLS code.
        if (rc == MBEDTLS_ERR_NET_CONN_RESET || rc == MBEDTLS_ERR_SSL_CONN_EOF)
            return {IoStatus::Failed, 0, "TLS: connection closed during handshake"};
        return {IoStatus::Failed, 0, "TLS: handshake failed: " + mbedtls_error_text(rc)};
    }

    // Returns one decrypted chunk per call. MbedTLS may still hold more of a record after a Done,
    // so the caller keeps reading until WouldBlock.
    IoResult read(uint8_t *buffer, size_t size) override
    {
        int rc = mbedtls_ssl_read(&ssl_, buffer, size);
        if (rc > 0)
            return {IoStatus::Done, static_cast<size_t>(rc)};
        // Both the peer's close_notify and a bare TCP end count as an orderly close.
        if (rc == 0 || rc == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY)
            return {IoStatus::Closed};
        if (would_block(rc))
            return {IoStatus::WouldBlock};
        if (rc == MBEDTLS_ERR_NET_CONN_RESET)
            return {IoStatus::Failed, 0, "connection reset"};
        return {IoStatus::Failed, 0, "TLS: " + mbedtls_error_text(rc)};
    }

    // MbedTLS wants a retried write to repeat the same buffer and length; the
    // caller's pending data only grows at the end, so we repeat the length.
    IoResult write(const uint8_t *data, size_t size) override
    {
        // Example: a 100-byte write blocks, so retry_size_ becomes 100. The next call offers 150
        // bytes (50 appended), and only the first 100 go to mbedtls_ssl_write. A call with fewer
        // bytes keeps its own size.
        if (retry_size_ > 0 && size >= retry_size_)
            size = retry_size_;
        int rc = mbedtls_ssl_write(&ssl_, data, size);
        // rc may be less than size when MbedTLS sends only part of it; the caller advances by rc.
        if (rc >= 0) {
            retry_size_ = 0;
            return {IoStatus::Done, static_cast<size_t>(rc)};
        }
        if (would_block(rc)) {
            retry_size_ = size;
            return {IoStatus::WouldBlock};
        }
        if (rc == MBEDTLS_ERR_NET_CONN_RESET)
            return {IoStatus::Failed, 0, "connection reset"};
        return {IoStatus::Failed, 0, "TLS: " + mbedtls_error_text(rc)};
    }

    // Reflects the last WANT_READ or WANT_WRITE that would_block saw from handshake, read or
    // write.
    bool wants_write() const override { return want_write_; }

    // Its result is ignored, so a full socket buffer may keep close_notify from leaving before the
    // owner closes the socket.
    void shutdown() override { mbedtls_ssl_close_notify(&ssl_); }

private:
    // Treats WANT_READ and WANT_WRITE as a wait and records its direction; any other code leaves
    // want_write_ unchanged and returns false.
    bool would_block(int rc)
    {
        if (rc == MBEDTLS_ERR_SSL_WANT_READ) {
            want_write_ = false;
            return true;
        }
        if (rc == MBEDTLS_ERR_SSL_WANT_WRITE) {
            want_write_ = true;
            return true;
        }
        return false;
    }

    int fd_;
    std::shared_ptr<void> keep_alive_; // the configuration the context points into
    mbedtls_ssl_context ssl_;
    // Length of the last write that returned WouldBlock, or zero when none is pending.
    size_t retry_size_ = 0;
    bool want_write_ = false;
};

} // namespace

// The certificate, private key and server configuration of one listening endpoint, shared by every
// stream it accepts. config points into cert and key, so the three live together, and the
// destructor frees config first.
class TlsServerContext {
public:
    TlsServerContext()
    {
        mbedtls_x509_crt_init(&cert);
        mbedtls_pk_init(&key);
        mbedtls_ssl_config_init(&config);
    }
    ~TlsServerContext()
    {
        mbedtls_ssl_config_free(&config);
        mbedtls_pk_free(&key);
        mbedtls_x509_crt_free(&cert);
    }
    TlsServerContext(const TlsServerContext &) = delete;
    TlsServerContext &operator=(const TlsServerContext &) = delete;

    mbedtls_x509_crt cert;
    mbedtls_pk_context key;
    mbedtls_ssl_config config;
};

// Every call goes through load_client_context, so a changed SSL_CERT_FILE or SSL_CERT_DIR applies
// to the next connection. The stream shares ownership of the context it was set up with.
std::unique_ptr<Stream> make_tls_client_stream(int fd, const std::string &host, std::string &error)
{
    auto context = load_client_context(error);
    if (!context)
        return nullptr;
    auto stream = std::make_unique<TlsStream>(fd, context);
    if (!stream->setup(&context->config, &host, error))
        return nullptr;
    return stream;
}

// Loads the certificate chain and the private key, then builds a server configuration from them.
// On any failure it returns null with error set, and the partly built context is freed.
std::shared_ptr<TlsServerContext> make_tls_server_context(const char *cert_file, const char *key_file,
                                                          const char *key_password, std::string &error)
{
    if (!cert_file || !key_file) {
        error = "TLS: a certificate and a key file are needed";
        return nullptr;
    }
    auto context = std::make_shared<TlsServerContext>();
    // Unlike the client's CA loading, one certificate that fails to parse rejects the whole file,
    // because a positive count of unparsed certificates is an error here too.
    int rc = mbedtls_x509_crt_parse_file(&context->cert, cert_file);
    if (rc != 0) {
        error = std::string("TLS: cannot read certificate ") + cert_file + ": " + mbedtls_error_text(rc);
        return nullptr;
    }
    rc = mbedtls_pk_parse_keyfile(&context->key, key_file, key_password);
    if (rc != 0) {
        error = std::string("TLS: cannot read key ") + key_file + ": " + mbedtls_error_text(rc);
        return nullptr;
    }
    rc = mbedtls_ssl_config_defaults(&context->config, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                     MBEDTLS_SSL_PRESET_DEFAULT);
    // Pairs the leaf certificate with the key; a failure here is reported like a failed default
    // setup.
    if (rc == 0)
        rc = mbedtls_ssl_conf_own_cert(&context->config, &context->cert, &context->key);
    if (rc != 0) {
        error = "TLS: " + mbedtls_error_text(rc);
        return nullptr;
    }
    mbedtls_ssl_conf_rng(&context->config, mbedtls_random, nullptr);
    // The same TLS 1.2 floor as the client.
    mbedtls_ssl_conf_min_version(&context->config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    return context;
}

std::unique_ptr<Stream> make_tls_server_stream(int fd, std::shared_ptr<TlsServerContext> context, std::string &error)
{
    // The stream keeps the context alive, so the caller may drop its own reference at once. No
    // host name is set on this side.
    auto stream = std::make_unique<TlsStream>(fd, context);
    if (!stream->setup(&context->config, nullptr, error))
        return nullptr;
    return stream;
}

// Streams still open keep the old context through their own references; it is freed with the last
// of them.
void release_tls_cache()
{
    std::lock_guard lock(client_context_mutex);
    client_context.reset();
}

} // namespace rtc::ws
