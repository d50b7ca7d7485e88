#include "rtc/ws/websocket.h"

#include "rtc/core/byte_order.h"
#include "rtc/core/log.h"
#include "rtc/core/random.h"
#include "rtc/core/scratch_buffer.h"
#include "rtc/core/sockets.h"
#include "rtc/ws/handshake.h"

#include <cstring>

namespace rtc::ws {
namespace {

constexpr size_t read_chunk_bytes = 64 * 1024; // one recv; TLS records are at most 16 KiB
constexpr size_t out_compact_bytes = 1 << 20;  // sent bytes kept at the front of out_ before it is compacted

constexpr const char *bad_request_response =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

} // namespace

WebSocket::WebSocket(bool is_server, SocketOptions options)
    : is_server_(is_server)
    , options_(options)
    , state_(is_server ? State::TlsHandshake : State::Resolving)
    , input_(is_server, options.max_message_size)
{
    // Signaling runs over these sockets: a hand-off to the pool for the open and for each
    // message put a thread wake-up on every step of a peer connection's negotiation.
    deliver_callbacks_on_loop();
}

WebSocket::~WebSocket()
{
    // Normally closed on the loop already; this only guards against a leaked descriptor.
    if (fd_ >= 0) {
        if (watching_)
            loop::unwatch(fd_);
        sys::close_socket(fd_);
    }
}

std::shared_ptr<WebSocket> WebSocket::create_accepted(int fd, std::unique_ptr<Stream> stream, SocketOptions options,
                                                      std::string remote_address, HandshakeDone done)
{
    auto socket = std::shared_ptr<WebSocket>(new WebSocket(true, options));
    socket->fd_ = fd;
    socket->remote_address_ = std::move(remote_address);
    socket->stream_ = std::move(stream);
    socket->handshake_done_ = std::move(done);
    return socket;
}

std::shared_ptr<WebSocket> WebSocket::self()
{
    return std::static_pointer_cast<WebSocket>(shared_from_this());
}

std::string WebSocket::remote_address() const
{
    std::lock_guard lock(mutex_);
    return remote_address_;
}

WebSocket::State WebSocket::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

void WebSocket::start()
{
    if (!is_server_) {
        start_dialling();
        return;
    }
    loop::post([me = self()] {
        me->arm_timer(me->options_.handshake_timeout, "handshake timed out");
        me->watch_socket(true, false);
        me->on_io(POLLIN);
    });
}

void WebSocket::watch_socket(bool readable, bool writable)
{
    watching_ = true;
    loop::watch(fd_, readable, writable, [me = self()](short revents) { me->on_io(revents); });
}

void WebSocket::on_io(short revents)
{
    State state = this->state();
    if (state == State::Closed)
        return;
    if (state == State::Connecting) {
        if (revents & (POLLOUT | POLLERR | POLLHUP))
            on_connect_result();
        return;
    }
    if (reading_held_ && (revents & (POLLERR | POLLHUP))) {
        teardown(); // gone while we were not reading; what was delivered stays delivered
        return;
    }
    if (state == State::TlsHandshake && !advance_tls()) {
        update_interest();
        return;
    }
    read_available();
    flush();
    update_interest();
}

// Runs the TLS handshake on; on completion moves to the HTTP upgrade. True when done.
bool WebSocket::advance_tls()
{
    IoResult result = stream_->handshake();
    if (result.status == IoStatus::WouldBlock)
        return false;
    if (result.status != IoStatus::Done) {
        fail(result.error);
        return false;
    }
    std::lock_guard lock(mutex_);
    state_ = State::HttpHandshake;
    if (!is_server_) {
        client_key_ = make_client_key();
        std::string request = build_client_request(url_, client_key_);
        out_.insert(out_.end(), request.begin(), request.end());
    }
    return true;
}

void WebSocket::read_available()
{
    while (state() != State::Closed) {
        if (hold_reading_for_backlog()) {
            reading_held_ = true;
            return;
        }
        // Read through one scratch buffer per thread and keep only what arrived: room for
        // a whole read in every connection's own buffer cost each idle handshake 64 KiB,
        // zero-filled on every read.
        thread_local ScratchBuffer scratch(read_chunk_bytes);
        IoResult result = stream_->read(scratch.data(), scratch.size());
        if (result.status == IoStatus::Done) {
            std::memcpy(input_.prepare(result.bytes), scratch.data(), result.bytes);
            input_.commit(result.bytes);
        }
        if (result.status == IoStatus::WouldBlock)
            return;
        if (result.status != IoStatus::Done) {
            on_read_end(result);
            return;
        }
        process_input();
    }
}

// The peer ended the connection or it failed.
void WebSocket::on_read_end(const IoResult &result)
{
    State state = this->state();
    if (state == State::Open) {
        // Lost without a close frame (RFC 6455 section 7.1.5 code 1006): just closed.
        RTC_LOG_INFO("ws %d: connection lost%s%s", id(), result.error.empty() ? "" : ": ", result.error.c_str());
        teardown();
    } else if (state == State::Closing) {
        teardown();
    } else {
        fail(result.error.empty() ? "connection closed during the handshake" : result.error);
    }
}

void WebSocket::process_input()
{
    for (;;) {
        State state = this->state();
        if (state == State::HttpHandshake) {
            if (!process_handshake())
                return;
            continue;
        }
        if ((state != State::Open && state != State::Closing) || discard_input_) {
            input_.clear();
            return;
        }
        ReaderEvent event;
        input_.next(event);
        if (event.kind == ReaderEvent::Kind::None)
            return;
        handle_event(event);
    }
}

// True when the handshake completed and frames may follow.
bool WebSocket::process_handshake()
{
    HttpHead head;
    size_t head_size = 0;
    HeadStatus status = parse_http_head(reinterpret_cast<const char *>(input_.data()), input_.size(), head, head_size);
    if (status == HeadStatus::Incomplete)
        return false;
    std::string key;
    std::optional<std::string> refusal;
    if (status == HeadStatus::Invalid) {
        if (!is_server_) {
            fail("WebSocket handshake failed: malformed HTTP response");
            return false;
        }
        refusal = bad_request_response;
    } else {
        input_.consume(head_size);
        if (is_server_) {
            refusal = check_client_request(head, key);
            if (refusal)
                RTC_LOG_INFO("ws: refused an upgrade request: %s", head.start_line.c_str());
        } else if (std::string problem = check_server_response(head, client_key_); !problem.empty()) {
            fail("WebSocket handshake failed: " + problem);
            return false;
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (is_server_) {
            std::string response = refusal ? *refusal : build_server_response(key);
            out_.insert(out_.end(), response.begin(), response.end());
        }
        if (refusal) {
            end_after_flush_locked();
            return false;
        }
        state_ = State::Open;
    }
    cancel_timer();
    RTC_LOG_DEBUG("ws %d: open", id());
    // The server's answer leaves before the application hears of the socket: telling it
    // goes through the pool, a thread wake-up that held the peer's first message back.
    // Messages that arrive meanwhile wait for the application's callbacks.
    if (is_server_) {
        flush();
        if (state() == State::Closed)
            return false; // the answer could not be sent
    }
    report_handshake(true);
    emit_open();
    return true;
}

void WebSocket::handle_event(ReaderEvent &event)
{
    using Kind = ReaderEvent::Kind;
    switch (event.kind) {
    case Kind::Text:
    case Kind::Binary:
        emit_message(reinterpret_cast<const char *>(event.payload.data()), event.payload.size(),
                     event.kind == Kind::Text);
        break;
    case Kind::Ping: {
        std::lock_guard lock(mutex_);
        queue_pong_locked(std::move(event.payload));
        break;
    }
    case Kind::Pong:
        break;
    case Kind::Close: {
        // RFC 6455 section 5.5.1: answer a close with a close (echoing the code), then end the connection.
        std::lock_guard lock(mutex_);
        queue_close_locked(event.code);
        end_after_flush_locked(); // nothing may follow a close frame
        RTC_LOG_DEBUG("ws %d: closed by the peer (code %u)", id(), event.code);
        break;
    }
    case Kind::Fail: {
        RTC_LOG_WARNING("ws %d: %s; closing with %u", id(), event.error.c_str(), event.code);
        emit_error(event.error);
        std::lock_guard lock(mutex_);
        queue_close_locked(event.code);
        end_after_flush_locked();
        break;
    }
    case Kind::None:
        break;
    }
}

void WebSocket::encode_locked(Opcode opcode, const uint8_t *payload, size_t size)
{
    uint8_t mask_key[4];
    if (!is_server_)
        random_bytes(mask_key, sizeof mask_key);
    encode_frame(out_, opcode, payload, size, is_server_ ? nullptr : mask_key);
}

void WebSocket::queue_frame_locked(Opcode opcode, const uint8_t *payload, size_t size)
{
    encode_locked(opcode, payload, size);
    schedule_flush_locked();
}

// RFC 6455 section 5.5.2: answer with a pong carrying the same payload. While earlier
// bytes wait to be sent, only the newest ping is answered (RFC 6455 section 5.5.3 allows it).
void WebSocket::queue_pong_locked(std::vector<uint8_t> payload)
{
    if (close_sent_)
        return;
    if (out_offset_ < out_.size()) {
        pending_pong_ = std::move(payload);
        return;
    }
    queue_frame_locked(Opcode::Pong, payload.data(), payload.size());
}

// Once per connection; no_status sends a close frame without a code.
void WebSocket::queue_close_locked(uint16_t code)
{
    if (close_sent_)
        return;
    if (pending_pong_) {
        encode_locked(Opcode::Pong, pending_pong_->data(), pending_pong_->size());
        pending_pong_.reset();
    }
    uint8_t body[2];
    write16(body, code);
    queue_frame_locked(Opcode::Close, body, code == close_code::no_status ? 0 : 2);
    close_sent_ = true;
}

void WebSocket::end_after_flush_locked()
{
    end_after_flush_ = true;
    state_ = State::Closing;
    discard_input_ = true;
}

void WebSocket::schedule_flush_locked()
{
    if (flush_posted_)
        return;
    flush_posted_ = true;
    loop::post([me = self()] {
        {
            std::lock_guard lock(me->mutex_);
            me->flush_posted_ = false;
        }
        me->flush();
        me->update_interest();
    });
}

std::string WebSocket::write_pending_locked()
{
    std::string error;
    for (;;) {
        if (out_offset_ == out_.size() && pending_pong_) {
            encode_locked(Opcode::Pong, pending_pong_->data(), pending_pong_->size());
            pending_pong_.reset();
        }
        if (out_offset_ == out_.size())
            break;
        IoResult result = stream_->write(out_.data() + out_offset_, out_.size() - out_offset_);
        if (result.status == IoStatus::Done) {
            out_offset_ += result.bytes;
            continue;
        }
        if (result.status != IoStatus::WouldBlock)
            error = result.error.empty() ? "connection reset" : result.error;
        break;
    }
    if (out_offset_ == out_.size()) {
        out_.clear();
        out_offset_ = 0;
    } else if (out_offset_ > out_compact_bytes && out_offset_ * 2 > out_.size()) {
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_offset_));
        out_offset_ = 0;
    }
    return error;
}

void WebSocket::flush()
{
    bool finished = false;
    std::string error;
    {
        std::lock_guard lock(mutex_);
        if (!stream_ || state_ == State::Closed || state_ == State::Connecting || state_ == State::Resolving ||
            state_ == State::TlsHandshake)
            return;
        error = write_pending_locked();
        finished = error.empty() && out_.empty() && end_after_flush_;
    }
    if (!error.empty()) {
        RTC_LOG_INFO("ws %d: send failed: %s", id(), error.c_str());
        teardown();
    } else if (finished) {
        // The server ends the TCP connection first (RFC 6455 section 7.1.1); a client that
        // answered the peer's close does the same rather than wait.
        teardown();
    }
}

void WebSocket::update_interest()
{
    if (fd_ < 0 || !watching_)
        return;
    bool want_write;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Closed)
            return;
        want_write = state_ == State::Connecting || (stream_ && stream_->wants_write()) || out_offset_ < out_.size();
    }
    loop::set_interest(fd_, !reading_held_, want_write);
}

void WebSocket::arm_timer(std::chrono::milliseconds after, const char *why)
{
    cancel_timer();
    if (after.count() <= 0)
        return;
    std::weak_ptr<Entity> weak = weak_from_this();
    timer_ = loop::add_timer(loop::Clock::now() + after, [weak, why] {
        auto me = std::static_pointer_cast<WebSocket>(weak.lock());
        if (!me)
            return;
        me->timer_ = 0;
        State state = me->state();
        if (state == State::Closing)
            me->teardown();
        else if (state != State::Open && state != State::Closed)
            me->fail(why);
    });
}

void WebSocket::cancel_timer()
{
    if (timer_)
        loop::cancel_timer(timer_);
    timer_ = 0;
}

void WebSocket::fail(const std::string &error)
{
    if (state() == State::Closed)
        return;
    RTC_LOG_INFO("ws %d: %s", id(), error.c_str());
    if (!is_server_)
        emit_error(error);
    teardown();
}

void WebSocket::close_socket_locked()
{
    if (fd_ < 0)
        return;
    if (watching_)
        loop::unwatch(fd_);
    watching_ = false;
    if (stream_)
        stream_->shutdown();
    sys::close_socket(fd_);
    fd_ = -1;
}

void WebSocket::teardown()
{
    {
        // Under the lock: a sender may be writing to a plain stream directly.
        std::lock_guard lock(mutex_);
        if (state_ == State::Closed)
            return;
        state_ = State::Closed;
        out_.clear();
        out_offset_ = 0;
        pending_pong_.reset();
        close_socket_locked();
        stream_.reset();
    }
    cancel_timer();
    input_.clear();
    report_handshake(false);
    emit_closed();
}

void WebSocket::report_handshake(bool open)
{
    if (!is_server_ || !handshake_done_)
        return;
    auto done = std::move(handshake_done_);
    handshake_done_ = nullptr;
    done(self(), open);
}

int WebSocket::send(const char *data, int size)
{
    bool is_text = size < 0;
    size_t length = is_text ? std::strlen(data) : static_cast<size_t>(size);
    if (length > options_.max_message_size)
        return RTC_ERR_INVALID;
    auto *bytes = reinterpret_cast<const uint8_t *>(data);
    if (is_text && !is_valid_utf8(bytes, length))
        return RTC_ERR_INVALID; // RFC 6455 section 5.6: text frames carry UTF-8
    Opcode opcode = is_text ? Opcode::Text : Opcode::Binary;
    std::lock_guard lock(mutex_);
    if (state_ != State::Open || close_sent_)
        return RTC_ERR_FAILURE;
    if (out_.size() - out_offset_ + length > max_pending_send_bytes) {
        RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "ws %d: peer too slow, message dropped", id());
        return RTC_ERR_FAILURE;
    }
    if (stream_ && stream_->is_plain() && out_.empty() && !flush_posted_) {
        // Nothing queued ahead: write from this thread and spare the hop through the
        // loop. TLS cannot: its context is used by the loop's reads. An error is left
        // to the loop, which meets it again and tears down.
        encode_locked(opcode, bytes, length);
        write_pending_locked();
        if (!out_.empty())
            schedule_flush_locked();
        return RTC_ERR_SUCCESS;
    }
    queue_frame_locked(opcode, bytes, length);
    return RTC_ERR_SUCCESS;
}

// The application caught up: read on, including what the stream has buffered already.
void WebSocket::on_message_backlog_drained()
{
    loop::post([me = self()] {
        if (!me->reading_held_)
            return;
        me->reading_held_ = false;
        if (me->state() == State::Closed)
            return;
        me->read_available();
        me->flush();
        me->update_interest();
    });
}

bool WebSocket::is_open() const
{
    std::lock_guard lock(mutex_);
    return state_ == State::Open && !close_sent_;
}

void WebSocket::close()
{
    loop::post([me = self()] { me->close_on_loop(close_code::normal); });
}

// RFC 6455 section 7.1.2: start the closing handshake, and end the TCP connection once
// the peer answered or after close_timeout.
void WebSocket::close_on_loop(uint16_t code)
{
    State state;
    {
        std::lock_guard lock(mutex_);
        state = state_;
        if (state == State::Open && !close_sent_) {
            queue_close_locked(code);
            state_ = State::Closing;
        }
    }
    if (state == State::Open) {
        arm_timer(close_timeout, "close timed out");
        return;
    }
    if (state != State::Closing)
        teardown();
}

} // namespace rtc::ws
