// A connected, non-blocking byte stream over a TCP socket: plain, or TLS through
// MbedTLS. Used only on the I/O loop thread. The stream does not own the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace rtc::ws {

enum class IoStatus {
    Done,
    WouldBlock,
    Closed,
    Failed
};

struct IoResult {
    IoResult(IoStatus s, size_t moved = 0, std::string text = {}) : status(s), bytes(moved), error(std::move(text)) {}
    IoStatus status;
    size_t bytes;      // Done: bytes moved
    std::string error; // Failed: what went wrong
};

class Stream {
public:
    virtual ~Stream() = default;
    // Continues the TLS handshake; a plain stream is done at once.
    virtual IoResult handshake() { return {IoStatus::Done}; }
    virtual IoResult read(uint8_t *buffer, size_t size) = 0;
    virtual IoResult write(const uint8_t *data, size_t size) = 0;
    // The last WouldBlock waits for writability rather than readability.
    virtual bool wants_write() const { return false; }
    // Writes may come from another thread than reads (TLS keeps shared state: no).
    virtual bool is_plain() const { return false; }
    // Best-effort orderly end (TLS close_notify); the socket is closed by the owner.
    virtual void shutdown() {}
};

std::unique_ptr<Stream> make_plain_stream(int fd);

class TlsServerContext; // certificate and key of one WebSocket server

// Client side: verifies the peer against the CA store of SSL_CERT_FILE / SSL_CERT_DIR
// (the system store when unset) and `host`, which it also sends as SNI. Null with
// `error` set when the store cannot be loaded.
std::unique_ptr<Stream> make_tls_client_stream(int fd, const std::string &host, std::string &error);

std::shared_ptr<TlsServerContext> make_tls_server_context(const char *cert_file, const char *key_file,
                                                          const char *key_password, std::string &error);
std::unique_ptr<Stream> make_tls_server_stream(int fd, std::shared_ptr<TlsServerContext> context, std::string &error);

// Drops the cached CA store (rtcCleanup), so a changed SSL_CERT_FILE takes effect.
void release_tls_cache();

} // namespace rtc::ws
