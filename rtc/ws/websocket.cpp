#include "rtc/ws/websocket.h"

#include "rtc/core/dispatch.h"
#include "rtc/core/log.h"
#include "rtc/ws/handshake.h"
#include "rtc/core/random.h"

#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace rtc::ws {
namespace {

constexpr size_t read_chunk_bytes = 64 * 1024; // one recv; TLS records are at most 16 KiB

} // namespace

WebSocket::WebSocket(bool is_server, SocketOptions options)
    : is_server_(is_server)
    , options_(options)
    , state_(is_server ? State::TlsHandshake : State::Resolving)
    , reader_(is_server, options.max_message_size)
{}

WebSocket::~WebSocket()
{
    // Normally closed on the loop already; this only guards against a leaked descriptor.
    if (fd_ >= 0) {
        if (watching_)
            loop::unwatch(fd_);
        ::close(fd_);
    }
}

std::shared_ptr<WebSocket> WebSocket::create_client(Url url, SocketOptions options)
{
    auto socket = std::shared_ptr<WebSocket>(new WebSocket(false, options));
    socket->url_ = std::move(url);
    return socket;
}

std::shared_ptr<WebSocket> WebSocket::create_accepted(int fd, std::unique_ptr<Stream> stream, SocketOptions options,
                                                      HandshakeDone done)
{
    auto socket = std::shared_ptr<WebSocket>(new WebSocket(true, options));
    socket->fd_ = fd;
    socket->stream_ = std::move(stream);
    socket->handshake_done_ = std::move(done);
    return socket;
}

void WebSocket::start()
{
    auto self = std::static_pointer_cast<WebSocket>(shared_from_this());
    if (is_server_) {
        loop::post([self] {
            self->arm_timer(self->options_.handshake_timeout, "handshake timed out");
            self->watching_ = true;
            loop::watch(self->fd_, true, false, [self](short revents) { self->on_io(revents); });
            self->on_io(POLLIN);
        });
        return;
    }
    std::vector<Address> addresses;
    if (resolve_numeric(url_.host, url_.port, addresses)) {
        loop::post(
            [self, addresses = std::move(addresses)]() mutable { self->begin_connect(std::move(addresses), {}); });
        return;
    }
    // DNS may block: resolve on the dispatch pool, connect on the loop.
    dispatch::run_detached([self] {
        std::string error;
        auto addresses = resolve(self->url_.host, self->url_.port, error);
        loop::post([self, addresses = std::move(addresses), error = std::move(error)]() mutable {
            self->begin_connect(std::move(addresses), std::move(error));
        });
    });
}

void WebSocket::begin_connect(std::vector<Address> addresses, std::string resolve_error)
{
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Resolving)
            return; // closed meanwhile
        state_ = State::Connecting;
    }
    if (addresses.empty()) {
        fail(resolve_error);
        return;
    }
    arm_timer(options_.handshake_timeout, "connection timed out");
    addresses_ = std::move(addresses);
    next_address_ = 0;
    connect_next();
}

void WebSocket::connect_next()
{
    while (next_address_ < addresses_.size()) {
        const Address &address = addresses_[next_address_++];
        RTC_LOG_DEBUG("ws %d: connecting to %s", id(), address_text(address).c_str());
        fd_ = start_connect(address, last_connect_error_);
        if (fd_ < 0)
            continue;
        auto self = std::static_pointer_cast<WebSocket>(shared_from_this());
        watching_ = true;
        loop::watch(fd_, false, true, [self](short revents) { self->on_io(revents); });
        return;
    }
    fail(last_connect_error_.empty() ? "connection failed" : last_connect_error_);
}

void WebSocket::on_io(short revents)
{
    State state;
    {
        std::lock_guard lock(mutex_);
        state = state_;
    }
    if (state == State::Closed)
        return;
    if (state == State::Connecting) {
        if (!(revents & (POLLOUT | POLLERR | POLLHUP)))
            return;
        int error = connect_result(fd_);
        if (error != 0) {
            last_connect_error_ = connect_error_text(error);
            loop::unwatch(fd_);
            watching_ = false;
            ::close(fd_);
            fd_ = -1;
            connect_next();
            return;
        }
        on_connected();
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

void WebSocket::on_connected()
{
    std::string error;
    auto stream = url_.secure ? make_tls_client_stream(fd_, url_.host, error) : make_plain_stream(fd_);
    if (!stream) {
        fail(error);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stream_ = std::move(stream);
        state_ = State::TlsHandshake;
    }
    if (advance_tls())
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
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (state_ == State::Closed)
                return;
        }
        if (in_offset_ > 0 && in_offset_ == in_.size()) {
            in_.clear();
            in_offset_ = 0;
        }
        size_t used = in_.size();
        in_.resize(used + read_chunk_bytes);
        IoResult result = stream_->read(in_.data() + used, read_chunk_bytes);
        in_.resize(used + (result.status == IoStatus::Done ? result.bytes : 0));
        if (result.status == IoStatus::WouldBlock)
            return;
        if (result.status == IoStatus::Closed || result.status == IoStatus::Failed) {
            State state;
            {
                std::lock_guard lock(mutex_);
                state = state_;
            }
            if (state == State::Open) {
                // Lost without a close frame (RFC 6455 section 7.1.5 code 1006): just closed.
                RTC_LOG_INFO("ws %d: connection lost%s%s", id(), result.error.empty() ? "" : ": ",
                             result.error.c_str());
                teardown();
            } else if (state == State::Closing) {
                teardown();
            } else {
                fail(result.error.empty() ? "connection closed during the handshake" : result.error);
            }
            return;
        }
        process_input();
    }
}

void WebSocket::process_input()
{
    for (;;) {
        State state;
        {
            std::lock_guard lock(mutex_);
            state = state_;
        }
        if (state == State::HttpHandshake) {
            if (!process_handshake())
                return;
            continue;
        }
        if ((state != State::Open && state != State::Closing) || discard_input_) {
            in_.clear();
            in_offset_ = 0;
            return;
        }
        ReaderEvent event;
        size_t consumed = reader_.read(in_.data() + in_offset_, in_.size() - in_offset_, event);
        in_offset_ += consumed;
        if (event.kind == ReaderEvent::Kind::None) {
            if (consumed == 0)
                return;
            continue; // a fragment went into the message being put together
        }
        handle_event(event);
    }
}

// True when the handshake completed and frames may follow.
bool WebSocket::process_handshake()
{
    HttpHead head;
    size_t head_size = 0;
    const char *data = reinterpret_cast<const char *>(in_.data() + in_offset_);
    HeadStatus status = parse_http_head(data, in_.size() - in_offset_, head, head_size);
    if (status == HeadStatus::Incomplete)
        return false;
    if (status == HeadStatus::Invalid) {
        if (is_server_) {
            std::lock_guard lock(mutex_);
            std::string response = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
            out_.insert(out_.end(), response.begin(), response.end());
            end_after_flush_ = true;
            state_ = State::Closing;
            discard_input_ = true;
            return false;
        }
        fail("WebSocket handshake failed: malformed HTTP response");
        return false;
    }
    in_offset_ += head_size;

    if (is_server_) {
        std::string key;
        auto refusal = check_client_request(head, key);
        std::lock_guard lock(mutex_);
        std::string response = refusal ? *refusal : build_server_response(key);
        out_.insert(out_.end(), response.begin(), response.end());
        if (refusal) {
            RTC_LOG_INFO("ws: refused an upgrade request: %s", head.start_line.c_str());
            end_after_flush_ = true;
            state_ = State::Closing;
            discard_input_ = true;
            return false;
        }
        state_ = State::Open;
    } else {
        std::string problem = check_server_response(head, client_key_);
        if (!problem.empty()) {
            fail("WebSocket handshake failed: " + problem);
            return false;
        }
        std::lock_guard lock(mutex_);
        state_ = State::Open;
    }
    if (timer_) {
        loop::cancel_timer(timer_);
        timer_ = 0;
    }
    RTC_LOG_DEBUG("ws %d: open", id());
    if (is_server_) {
        auto done = std::move(handshake_done_);
        handshake_done_ = nullptr;
        done(std::static_pointer_cast<WebSocket>(shared_from_this()), true);
    }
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
        // RFC 6455 section 5.5.2: answer with a pong carrying the same payload.
        std::lock_guard lock(mutex_);
        if (!close_sent_)
            queue_frame_locked(Opcode::Pong, event.payload.data(), event.payload.size());
        break;
    }
    case Kind::Pong:
        break;
    case Kind::Close: {
        // RFC 6455 section 5.5.1: answer a close with a close (echoing the code), then end the connection.
        std::lock_guard lock(mutex_);
        if (!close_sent_) {
            uint8_t body[2] = {static_cast<uint8_t>(event.code >> 8), static_cast<uint8_t>(event.code)};
            bool has_code = event.code != close_code::no_status;
            queue_frame_locked(Opcode::Close, body, has_code ? 2 : 0);
            close_sent_ = true;
        }
        end_after_flush_ = true;
        state_ = State::Closing;
        discard_input_ = true; // nothing may follow a close frame
        RTC_LOG_DEBUG("ws %d: closed by the peer (code %u)", id(), event.code);
        break;
    }
    case Kind::Fail: {
        RTC_LOG_WARNING("ws %d: %s; closing with %u", id(), event.error.c_str(), event.code);
        emit_error(event.error);
        std::lock_guard lock(mutex_);
        if (!close_sent_) {
            uint8_t body[2] = {static_cast<uint8_t>(event.code >> 8), static_cast<uint8_t>(event.code)};
            queue_frame_locked(Opcode::Close, body, 2);
            close_sent_ = true;
        }
        end_after_flush_ = true;
        state_ = State::Closing;
        discard_input_ = true;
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

void WebSocket::schedule_flush_locked()
{
    if (flush_posted_)
        return;
    flush_posted_ = true;
    auto self = std::static_pointer_cast<WebSocket>(shared_from_this());
    loop::post([self] {
        {
            std::lock_guard lock(self->mutex_);
            self->flush_posted_ = false;
        }
        self->flush();
        self->update_interest();
    });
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
        while (out_offset_ < out_.size()) {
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
        } else if (out_offset_ > (1 << 20) && out_offset_ * 2 > out_.size()) {
            out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_offset_));
            out_offset_ = 0;
        }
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
    loop::set_interest(fd_, true, want_write);
}

void WebSocket::arm_timer(std::chrono::milliseconds after, const char *why)
{
    if (timer_)
        loop::cancel_timer(timer_);
    timer_ = 0;
    if (after.count() <= 0)
        return;
    std::weak_ptr<Entity> weak = weak_from_this();
    timer_ = loop::add_timer(loop::Clock::now() + after, [weak, why] {
        auto self = std::static_pointer_cast<WebSocket>(weak.lock());
        if (!self)
            return;
        self->timer_ = 0;
        State state;
        {
            std::lock_guard lock(self->mutex_);
            state = self->state_;
        }
        if (state == State::Closing)
            self->teardown();
        else if (state != State::Open && state != State::Closed)
            self->fail(why);
    });
}

void WebSocket::fail(const std::string &error)
{
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Closed)
            return;
    }
    RTC_LOG_INFO("ws %d: %s", id(), error.c_str());
    if (!is_server_)
        emit_error(error);
    teardown();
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
        if (fd_ >= 0) {
            if (watching_)
                loop::unwatch(fd_);
            watching_ = false;
            if (stream_)
                stream_->shutdown();
            ::close(fd_);
            fd_ = -1;
        }
        stream_.reset();
    }
    if (timer_) {
        loop::cancel_timer(timer_);
        timer_ = 0;
    }
    in_.clear();
    in_offset_ = 0;
    if (is_server_ && handshake_done_) {
        auto done = std::move(handshake_done_);
        handshake_done_ = nullptr;
        done(std::static_pointer_cast<WebSocket>(shared_from_this()), false);
    }
    emit_closed();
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
    std::lock_guard lock(mutex_);
    if (state_ != State::Open || close_sent_)
        return RTC_ERR_FAILURE;
    if (out_.size() - out_offset_ + length > max_pending_send_bytes) {
        RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "ws %d: peer too slow, message dropped", id());
        return RTC_ERR_FAILURE;
    }
    if (stream_ && stream_->is_plain() && out_.empty() && !flush_posted_) {
        // Nothing queued ahead: write from this thread and spare the hop through the
        // loop. TLS cannot: its context is used by the loop's reads.
        encode_locked(is_text ? Opcode::Text : Opcode::Binary, bytes, length);
        while (out_offset_ < out_.size()) {
            IoResult result = stream_->write(out_.data() + out_offset_, out_.size() - out_offset_);
            if (result.status != IoStatus::Done)
                break; // the loop retries, and tears down on an error
            out_offset_ += result.bytes;
        }
        if (out_offset_ == out_.size()) {
            out_.clear();
            out_offset_ = 0;
        } else {
            schedule_flush_locked();
        }
        return RTC_ERR_SUCCESS;
    }
    queue_frame_locked(is_text ? Opcode::Text : Opcode::Binary, bytes, length);
    return RTC_ERR_SUCCESS;
}

bool WebSocket::is_open() const
{
    std::lock_guard lock(mutex_);
    return state_ == State::Open && !close_sent_;
}

void WebSocket::close()
{
    auto self = std::static_pointer_cast<WebSocket>(shared_from_this());
    loop::post([self] { self->close_on_loop(close_code::normal); });
}

// RFC 6455 section 7.1.2: start the closing handshake, and end the TCP connection once the
// peer answered or after close_timeout.
void WebSocket::close_on_loop(uint16_t code)
{
    State state;
    {
        std::lock_guard lock(mutex_);
        state = state_;
        if (state == State::Open && !close_sent_) {
            uint8_t body[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
            queue_frame_locked(Opcode::Close, body, 2);
            close_sent_ = true;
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
