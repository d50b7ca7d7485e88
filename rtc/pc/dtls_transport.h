// DTLS 1.2 (RFC 6347) over an abstract datagram path, with MbedTLS. Not thread-safe:
// the owner calls it from one thread at a time (under the drive lock) and passes the time in, so
// tests drive two endpoints through an in-memory pipe without threads.
// The peer's certificate must hash to the fingerprint from its description
// (RFC 8122 section 5); anything else fails the connection, as does a peer whose
// certificate comes before we were given a fingerprint for it.
#pragma once

#include "rtc/pc/certificate.h"
#include "rtc/pc/hello_reassembly.h"

#include <mbedtls/ssl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rtc::pc {

using Clock = std::chrono::steady_clock;

constexpr size_t dtls_mtu = 1200;                    // fits any path that ICE found, IPv6 and TURN included
constexpr uint32_t handshake_timeout_min_ms = 400;   // first retransmission of a lost flight
constexpr uint32_t handshake_timeout_max_ms = 16000; // give up after the backoff reaches this

struct DtlsCallbacks {
    std::function<void(const uint8_t *data, size_t size)> send_datagram; // never re-enter the transport from it
    std::function<void()> on_connected;
    std::function<void(const uint8_t *data, size_t size)> on_data;
    std::function<void(const std::string &reason)> on_failed;
    std::function<void()> on_closed; // the peer sent close_notify
};

class DtlsTransport {
public:
    enum class State {
        New,
        Handshaking,
        Connected,
        Failed,
        Closed
    };

    // The fingerprint may follow later (set_remote_fingerprint), so that a transport can
    // be made before the peer's description has come.
    DtlsTransport(bool is_client, std::shared_ptr<Certificate> certificate,
                  std::optional<Fingerprint> remote_fingerprint, DtlsCallbacks callbacks);
    ~DtlsTransport();
    DtlsTransport(const DtlsTransport &) = delete;
    DtlsTransport &operator=(const DtlsTransport &) = delete;

    void set_remote_fingerprint(const Fingerprint &fingerprint) { remote_fingerprint_ = fingerprint; }
    bool has_remote_fingerprint() const { return remote_fingerprint_.has_value(); }

    void start(Clock::time_point now); // the client sends its ClientHello
    void handle_datagram(const uint8_t *data, size_t size, Clock::time_point now);
    void handle_timeout(Clock::time_point now);
    std::optional<Clock::time_point> next_deadline() const;

    bool send(const uint8_t *data, size_t size); // application data, once connected
    void close();                                // sends close_notify
    State state() const { return state_; }
    bool is_client() const { return is_client_; }

private:
    static int bio_send(void *self, const unsigned char *data, size_t size);
    static int bio_recv(void *self, unsigned char *data, size_t size);
    static void timer_set(void *self, uint32_t intermediate_ms, uint32_t final_ms);
    static int timer_get(void *self);
    static int verify_certificate(void *self, mbedtls_x509_crt *crt, int depth, uint32_t *flags);

    void feed(const uint8_t *data, size_t size);
    void advance();
    void finish_handshake();
    void read_records();
    void fail(const std::string &reason);

    bool is_client_;
    std::shared_ptr<Certificate> certificate_;
    std::optional<Fingerprint> remote_fingerprint_;
    DtlsCallbacks callbacks_;
    State state_ = State::New;

    mbedtls_ssl_config config_;
    mbedtls_ssl_context ssl_;
    HelloReassembler reassembler_;
    std::vector<uint8_t> incoming_; // the datagram MbedTLS reads next
    bool incoming_ready_ = false;

    Clock::time_point now_{};
    std::optional<Clock::time_point> intermediate_deadline_, final_deadline_;
};

const char *dtls_state_name(DtlsTransport::State state);

} // namespace rtc::pc
