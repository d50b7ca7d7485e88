// One SCTP association over DTLS (RFC 8261) on usrsctp's AF_CONN sockets, driven
// without usrsctp's own threads: packets come in through handle_packet, timers
// through handle_timers, and everything usrsctp wants to send is queued during
// its call and handed to send_packet after it returns, so usrsctp is never
// entered from inside one of its callbacks.
//
// Not thread-safe: every association of the process must be driven by one thread
// at a time (holding the drive lock, drive_lock.h; a test's own thread in tests).
// The receive buffer is per thread. Callbacks are called from
// inside handle_packet/handle_timers/send and must not destroy the transport.
#pragma once

#include "rtc/pc/dcep.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct socket;

namespace rtc::pc {

constexpr uint32_t sctp_timer_tick_ms = 10; // usrsctp has no "next timer" query; its RTO floor is far above this
constexpr uint32_t rto_min_ms = 200;        // retransmission time-out bounds (RFC 4960 section 6.3.1)
constexpr uint32_t rto_max_ms = 1000;       // a game needs recovery within a second, not RFC 4960's 60 s
// SCTP starts once DTLS is up, so the path is known to answer quickly. Kept low because
// a lost INIT makes the time until its retransmission the first RTT sample, and the
// quick samples after it raise the estimate for a while before it falls: the first
// time-out then resends nothing (sctp_transport.cpp). From 100 ms the doubled second
// one still comes about a second after the loss; from 250 ms it came after almost two.
constexpr uint32_t rto_initial_ms = 100;
constexpr size_t sctp_max_message_size = 256 * 1024;       // what we accept, and advertise in the description
constexpr size_t sctp_max_queued_bytes = 16 * 1024 * 1024; // messages waiting for send buffer space

struct SctpCallbacks {
    std::function<void(const uint8_t *data, size_t size)> send_packet; // to DTLS
    std::function<void()> on_connected;
    std::function<void(uint16_t stream, uint32_t ppid, const uint8_t *data, size_t size)> on_message;
    std::function<void(uint16_t stream)> on_stream_reset; // the peer closed its side of the stream
    std::function<void(const std::string &reason)> on_closed;
};

class SctpTransport {
public:
    enum class State {
        New,
        Connecting,
        Connected,
        Closed
    };

    SctpTransport(uint16_t local_port, uint16_t remote_port, SctpCallbacks callbacks);
    ~SctpTransport();
    SctpTransport(const SctpTransport &) = delete;
    SctpTransport &operator=(const SctpTransport &) = delete;

    // Both ends send INIT; SCTP resolves the collision (RFC 4960 section 5.2.4),
    // and an end whose peer never sends one still connects through the peer's INIT.
    void start();
    void handle_packet(const uint8_t *data, size_t size);
    // Process-wide: advances usrsctp's clock for every association and flushes those it touched.
    static void handle_timers(uint32_t elapsed_ms);
    // Process-wide: starts setting usrsctp up in the background (once; any thread),
    // so that the first association does not wait for it once DTLS is up.
    static void prepare_stack();
    // Process-wide: how many associations exist (any thread).
    static size_t count();

    // One message; false when it cannot be queued (closed, too large, queue full).
    bool send(uint16_t stream, uint32_t ppid, const uint8_t *data, size_t size, const ChannelOptions &options);
    // RFC 8831 section 6.7: closing a channel resets our outgoing stream.
    void reset_stream(uint16_t stream);
    void set_remote_max_message_size(size_t size) { remote_max_message_size_ = size; }
    // Larger incoming messages are dropped whole; sctp_max_message_size unless set.
    void set_max_receive_size(size_t size) { max_receive_size_ = size; }
    void close(); // ABORT (the peer learns at once); the association is released by the destructor

    State state() const { return state_; }
    size_t queued_bytes() const { return queued_bytes_; }

    // For usrsctp's output callback only.
    void queue_outgoing(const void *data, size_t size);

private:
    struct Pending {
        uint16_t stream;
        uint32_t ppid;
        ChannelOptions options;
        std::vector<uint8_t> data;
    };

    void configure_socket();
    void after_call(); // drain received messages, retry queued sends, flush packets
    bool has_work() const { return !outgoing_.empty() || !pending_.empty() || !resets_pending_.empty(); }
    void drain();
    void handle_notification(const uint8_t *data, size_t size);
    bool try_send(const Pending &message);
    bool try_send(uint16_t stream, uint32_t ppid, const ChannelOptions &options, const uint8_t *data, size_t size);
    void flush_sends();
    void flush_outgoing();
    void set_closed(const std::string &reason);

    uintptr_t token_; // the AF_CONN address: a key into the live-transport table, never a raw pointer
    uint16_t local_port_, remote_port_;
    SctpCallbacks callbacks_;
    struct socket *socket_ = nullptr;
    State state_ = State::New;
    size_t remote_max_message_size_ = 65536;

    std::deque<std::vector<uint8_t>> outgoing_; // packets usrsctp produced during the current call
    std::deque<Pending> pending_;               // messages waiting for send buffer space
    size_t queued_bytes_ = 0;
    struct Partial {
        std::vector<uint8_t> bytes;
        bool dropping = false; // over max_receive_size_: the rest is skipped up to its end
    };
    std::map<uint16_t, Partial> partial_; // by stream: a message read in pieces
    size_t max_receive_size_ = sctp_max_message_size;
    std::vector<uint16_t> resets_pending_;
    bool in_after_call_ = false;
};

} // namespace rtc::pc
