// One WebSocket connection (RFC 6455), client or server side. The protocol runs on
// the I/O loop; send() may be called from any thread and only queues bytes.
#pragma once

#include "rtc/core/entity.h"
#include "rtc/core/loop.h"
#include "rtc/ws/frame.h"
#include "rtc/ws/frame_input.h"
#include "rtc/ws/socket.h"
#include "rtc/ws/stream.h"
#include "rtc/ws/url.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rtc::ws {

constexpr size_t default_max_message_size = 1 << 20;                  // 1 MiB: signaling texts are a few KiB
constexpr size_t max_pending_send_bytes = 16 << 20;                   // unsent data a slow peer may leave queued
constexpr std::chrono::milliseconds default_handshake_timeout{10000}; // TCP + TLS + HTTP upgrade
constexpr std::chrono::milliseconds close_timeout{2000};              // wait for the peer's close frame

struct SocketOptions {
    size_t max_message_size = default_max_message_size;
    std::chrono::milliseconds handshake_timeout = default_handshake_timeout; // zero: none
};

class WebSocket final : public Entity {
public:
    // Called on the loop thread when a server-side handshake ends, true when open.
    using HandshakeDone = std::function<void(const std::shared_ptr<WebSocket> &, bool open)>;

    static std::shared_ptr<WebSocket> create_client(Url url, SocketOptions options);
    static std::shared_ptr<WebSocket> create_accepted(int fd, std::unique_ptr<Stream> stream, SocketOptions options,
                                                      std::string remote_address, HandshakeDone done);
    ~WebSocket() override;

    void start(); // once registered, so that errors carry the id

    int send(const char *data, int size) override;
    void on_message_backlog_drained() override;
    bool is_open() const override;
    void close() override;
    // The peer's "address:port"; empty until a client has connected.
    std::string remote_address() const;
    // Loop thread: ends the connection at once, without a closing handshake.
    void drop() { teardown(); }

private:
    enum class State {
        Resolving,
        Connecting,
        TlsHandshake,
        HttpHandshake,
        Open,
        Closing,
        Closed
    };

    WebSocket(bool is_server, SocketOptions options);
    std::shared_ptr<WebSocket> self();
    State state() const;

    // Client dialling (websocket_dial.cpp), loop thread once started.
    struct EarlyDial;
    void start_dialling();
    void begin_connect(std::vector<Address> addresses, std::string resolve_error,
                       std::shared_ptr<EarlyDial> early = nullptr);
    void connect_next();
    void on_connect_result();
    void on_connected();

    // Loop thread only.
    void watch_socket(bool readable, bool writable);
    void on_io(short revents);
    bool advance_tls();
    void read_available();
    void on_read_end(const IoResult &result);
    void process_input();
    bool process_handshake();
    void handle_event(ReaderEvent &event);
    void flush();
    void update_interest();
    void fail(const std::string &error);
    void close_on_loop(uint16_t code);
    void teardown();
    void report_handshake(bool open); // server: tells the server how the handshake ended
    void arm_timer(std::chrono::milliseconds after, const char *why);
    void cancel_timer();

    // Any thread, under mutex_.
    void encode_locked(Opcode opcode, const uint8_t *payload, size_t size);
    void queue_frame_locked(Opcode opcode, const uint8_t *payload, size_t size);
    void queue_pong_locked(std::vector<uint8_t> payload);
    void queue_close_locked(uint16_t code);
    void end_after_flush_locked();      // closing: input is dropped, the connection ends once out_ is sent
    std::string write_pending_locked(); // writes what the stream takes; the error, if any
    void schedule_flush_locked();
    void close_socket_locked();

    const bool is_server_;
    const SocketOptions options_;
    Url url_;                      // client
    HandshakeDone handshake_done_; // server

    mutable std::mutex mutex_; // guards the fields up to the marker
    State state_;
    // Set and reset by the loop under mutex_; senders write to a plain stream directly.
    std::unique_ptr<Stream> stream_;
    int fd_ = -1;
    bool watching_ = false;
    std::vector<uint8_t> out_;
    size_t out_offset_ = 0;
    bool flush_posted_ = false;
    bool close_sent_ = false;
    bool end_after_flush_ = false;
    // A pong due while out_ still holds unsent bytes; a newer ping replaces it, so a
    // peer that sends pings and never reads cannot grow out_.
    std::optional<std::vector<uint8_t>> pending_pong_;
    std::string remote_address_;
    // -- loop thread only below (the loop also reads stream_ and fd_ without the lock) --
    std::vector<Address> addresses_;
    size_t next_address_ = 0;
    std::string last_connect_error_;
    std::string client_key_;
    FrameInput input_;
    bool discard_input_ = false; // after refusing an upgrade or a close
    bool reading_held_ = false;  // the application is behind: TCP holds the peer back
    loop::TimerId timer_ = 0;
};

} // namespace rtc::ws
