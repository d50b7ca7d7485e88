#include "rtc/pc/sctp_transport.h"

#include "rtc/core/log.h"
#include "rtc/core/registry.h"
#include "rtc/core/scratch_buffer.h"

#include <usrsctp.h>

#include "rtc/core/sockets.h" // htonl
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <unordered_map>

namespace rtc::pc {
namespace {

constexpr uint16_t stream_count = 1024;            // streams each way; channels use one each
constexpr int socket_buffer_bytes = 1024 * 1024;   // several maximum-size messages in flight
constexpr uint32_t sctp_path_mtu = 1150;           // a DTLS record of dtls_mtu minus AEAD overhead, with margin
constexpr size_t receive_buffer_bytes = 64 * 1024; // one recvv call; larger messages arrive in pieces
constexpr size_t max_reads_per_call = 256;         // bounds one drain so that a flood cannot starve the loop
constexpr uint32_t give_up_retransmits = 8;
// Longer than a 30 Hz tick, so that the acknowledgement of a message rides on the next
// message going back instead of in a packet of its own: a host echoing once a tick sent
// half again as many packets with 20 ms. Bulk data is still acknowledged every second
// packet, and RFC 4960 section 6.2 allows up to 200 ms.
constexpr uint32_t delayed_sack_ms = 50;
constexpr uint32_t visit_all_every_ticks = 10; // see handle_timers

// Process-wide usrsctp state: the live transports by token. Guarded by `mutex`,
// which is never held while calling into usrsctp.
struct Stack {
    std::mutex mutex;
    std::unordered_map<uintptr_t, SctpTransport *> live;
    uintptr_t next_token = 1;
};

std::atomic<size_t> live_count{0}; // the size of Stack::live, read without its mutex

int conn_output(void *addr, void *buffer, size_t length, uint8_t, uint8_t);

Stack &stack()
{
    static Stack *s = [] {
        usrsctp_init_nothreads(0, conn_output, nullptr);
        // RFC 8831 section 6.2: no ECN over DTLS; partial reliability and stream
        // reconfiguration are required.
        usrsctp_sysctl_set_sctp_ecn_enable(0);
        usrsctp_sysctl_set_sctp_pr_enable(1);
        usrsctp_sysctl_set_sctp_reconfig_enable(1);
        usrsctp_sysctl_set_sctp_auth_enable(1);
        // Game traffic wants quick recovery: a lower RTO floor than the 1 s default
        // and shorter delayed acknowledgements. usrsctp takes its first RTT sample
        // from the first INIT even when it was lost and sent again. The cap bounds the
        // retransmission timer, but a time-out resends only chunks older than the
        // smoothed RTT plus four variations as they stand then, uncapped and perhaps
        // raised by samples since the timer was set: a sample of a second holds a
        // lost chunk back for three, counting each empty time-out towards giving up.
        // A low initial RTO keeps that sample, and so the wait, short.
        usrsctp_sysctl_set_sctp_rto_min_default(rto_min_ms);
        usrsctp_sysctl_set_sctp_rto_initial_default(rto_initial_ms);
        usrsctp_sysctl_set_sctp_rto_max_default(rto_max_ms);
        usrsctp_sysctl_set_sctp_init_rto_max_default(rto_max_ms);
        // With the cap, this many retransmissions in a row without an answer give up
        // after about seven seconds, as ICE does with a silent peer.
        usrsctp_sysctl_set_sctp_assoc_rtx_max_default(give_up_retransmits);
        usrsctp_sysctl_set_sctp_path_rtx_max_default(give_up_retransmits);
        usrsctp_sysctl_set_sctp_init_rtx_max_default(give_up_retransmits);
        usrsctp_sysctl_set_sctp_delayed_sack_time_default(delayed_sack_ms);
        return new Stack; // kept until exit: usrsctp itself is never torn down
    }();
    return *s;
}

int conn_output(void *addr, void *buffer, size_t length, uint8_t, uint8_t)
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    auto it = s.live.find(reinterpret_cast<uintptr_t>(addr));
    if (it != s.live.end())
        it->second->queue_outgoing(buffer, length);
    return 0; // a packet of a transport already gone is dropped, like a lost one
}

template <typename T>
bool set_option(struct socket *so, int level, int name, const T &value)
{
    if (usrsctp_setsockopt(so, level, name, &value, socklen_t(sizeof value)) == 0)
        return true;
    RTC_LOG_WARNING("SCTP socket option %d failed: %s", name, std::strerror(errno));
    return false;
}

sockaddr_conn conn_address(uintptr_t token, uint16_t port)
{
    sockaddr_conn address{};
    address.sconn_family = AF_CONN;
    address.sconn_port = htons(port);
    address.sconn_addr = reinterpret_cast<void *>(token);
    return address;
}

// Each event is copied out of the bytes as its own record: a stream reset event
// lists its streams after its header and may be far longer than the
// notification union.
template <typename Event>
bool read_event(const uint8_t *data, size_t size, Event &event)
{
    if (size < sizeof event)
        return false;
    std::memcpy(&event, data, sizeof event);
    return true;
}

} // namespace

SctpTransport::SctpTransport(uint16_t local_port, uint16_t remote_port, SctpCallbacks callbacks)
    : local_port_(local_port), remote_port_(remote_port), callbacks_(std::move(callbacks))
{
    Stack &s = stack();
    {
        std::lock_guard lock(s.mutex);
        token_ = s.next_token++;
        s.live[token_] = this;
        live_count.store(s.live.size(), std::memory_order_relaxed);
    }
    usrsctp_register_address(reinterpret_cast<void *>(token_));
    socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
    if (!socket_) {
        RTC_LOG_ERROR("SCTP socket failed: %s", std::strerror(errno));
        state_ = State::Closed;
        return;
    }
    configure_socket();
}

SctpTransport::~SctpTransport()
{
    Stack &s = stack();
    {
        std::lock_guard lock(s.mutex);
        s.live.erase(token_);
        live_count.store(s.live.size(), std::memory_order_relaxed);
    }
    if (socket_) {
        // Abort at once: nothing is left to read it, and output is dropped from here on.
        set_option(socket_, SOL_SOCKET, SO_LINGER, linger{1, 0});
        usrsctp_close(socket_);
    }
    usrsctp_deregister_address(reinterpret_cast<void *>(token_));
}

void SctpTransport::configure_socket()
{
    usrsctp_set_non_blocking(socket_, 1);
    set_option(socket_, SOL_SOCKET, SO_SNDBUF, socket_buffer_bytes);
    set_option(socket_, SOL_SOCKET, SO_RCVBUF, socket_buffer_bytes);
    set_option(socket_, IPPROTO_SCTP, SCTP_RECVRCVINFO, 1);
    set_option(socket_, IPPROTO_SCTP, SCTP_NODELAY, 1); // messages are latency-bound, not bulk
    set_option(socket_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET,
               sctp_assoc_value{SCTP_ALL_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ});
    sctp_initmsg init{};
    init.sinit_num_ostreams = stream_count;
    init.sinit_max_instreams = stream_count;
    set_option(socket_, IPPROTO_SCTP, SCTP_INITMSG, init);
    // RFC 8261 section 5: path MTU discovery does not see through DTLS; use a fixed size.
    sctp_paddrparams params{};
    params.spp_assoc_id = SCTP_FUTURE_ASSOC;
    params.spp_flags = SPP_PMTUD_DISABLE;
    params.spp_pathmtu = sctp_path_mtu;
    set_option(socket_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, params);
    for (uint16_t type :
         {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SHUTDOWN_EVENT, SCTP_PARTIAL_DELIVERY_EVENT}) {
        sctp_event event{};
        event.se_assoc_id = SCTP_ALL_ASSOC;
        event.se_type = type;
        event.se_on = 1;
        set_option(socket_, IPPROTO_SCTP, SCTP_EVENT, event);
    }
}

void SctpTransport::start()
{
    if (state_ != State::New || !socket_)
        return;
    state_ = State::Connecting;
    sockaddr_conn local = conn_address(token_, local_port_);
    if (usrsctp_bind(socket_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        set_closed(std::string("SCTP bind failed: ") + std::strerror(errno));
        return;
    }
    sockaddr_conn remote = conn_address(token_, remote_port_);
    if (usrsctp_connect(socket_, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0 && errno != EINPROGRESS) {
        set_closed(std::string("SCTP connect failed: ") + std::strerror(errno));
        return;
    }
    after_call();
}

void SctpTransport::handle_packet(const uint8_t *data, size_t size)
{
    if (state_ == State::Closed || state_ == State::New)
        return;
    usrsctp_conninput(reinterpret_cast<void *>(token_), data, size, 0);
    after_call();
}

void SctpTransport::prepare_stack()
{
    // On a thread of its own: the set-up lists the host's interfaces and starts a
    // thread, which took 1.5 to 2 ms of a client's connection set-up. The first
    // association needs it only once DTLS is up, several milliseconds later; stack()
    // waits for it should it come sooner. rtcCleanup waits for it too, so that no
    // thread of the library outlives it.
    static std::once_flag started;
    std::call_once(started, [] {
        static std::shared_future<void> &made =
            *new std::shared_future<void>(std::async(std::launch::async, [] { stack(); }));
        add_cleanup_hook("SCTP stack set-up", [] { made.wait(); });
    });
}

size_t SctpTransport::count()
{
    return live_count.load(std::memory_order_relaxed);
}

void SctpTransport::handle_timers(uint32_t elapsed_ms)
{
    Stack &s = stack();
    usrsctp_handle_timers(elapsed_ms);
    // Most ticks fire no timer of most associations: visiting each one read its socket
    // for nothing, 64 reads a tick on a full host. What a timer does to an association
    // (a retransmission, a SACK, the ABORT of one given up) goes out as a packet, so
    // those with packets or sends waiting are visited, and every one now and then.
    static uint32_t ticks = 0;
    bool visit_all = ++ticks % visit_all_every_ticks == 0;
    std::vector<uintptr_t> tokens;
    {
        std::lock_guard lock(s.mutex);
        for (auto &[token, transport] : s.live)
            if (visit_all || transport->has_work())
                tokens.push_back(token);
    }
    for (uintptr_t token : tokens) {
        SctpTransport *transport = nullptr;
        {
            std::lock_guard lock(s.mutex);
            auto it = s.live.find(token);
            if (it != s.live.end())
                transport = it->second;
        }
        if (transport)
            transport->after_call();
    }
}

void SctpTransport::queue_outgoing(const void *data, size_t size)
{
    auto *bytes = static_cast<const uint8_t *>(data);
    outgoing_.emplace_back(bytes, bytes + size);
}

void SctpTransport::after_call()
{
    if (in_after_call_) // a callback below sent something: the outer call flushes it
        return;
    in_after_call_ = true;
    drain();
    flush_sends();
    flush_outgoing();
    in_after_call_ = false;
}

void SctpTransport::flush_outgoing()
{
    while (!outgoing_.empty()) {
        std::vector<uint8_t> packet = std::move(outgoing_.front());
        outgoing_.pop_front();
        if (callbacks_.send_packet)
            callbacks_.send_packet(packet.data(), packet.size());
    }
}

void SctpTransport::drain()
{
    if (!socket_)
        return;
    // One buffer for every association: they are all driven from one thread, and a
    // fresh zero-filled 64 KiB per packet and per timer tick showed up in profiles.
    static thread_local ScratchBuffer buffer(receive_buffer_bytes);
    // Asking whether anything waits is cheaper than a read that finds nothing, which
    // ended every drain: one for each packet in and each association a tick visits.
    for (size_t i = 0; i < max_reads_per_call && socket_ && (usrsctp_get_events(socket_) & SCTP_EVENT_READ); ++i) {
        sctp_rcvinfo info{};
        socklen_t info_length = sizeof info;
        unsigned int info_type = SCTP_RECVV_NOINFO;
        int flags = 0;
        ssize_t n = usrsctp_recvv(socket_, buffer.data(), buffer.size(), nullptr, nullptr, &info, &info_length,
                                  &info_type, &flags);
        if (n < 0)
            return; // EWOULDBLOCK: nothing more, or not connected yet
        if (n == 0) {
            if (state_ == State::Connected)
                set_closed("SCTP association shut down");
            return;
        }
        if (flags & MSG_NOTIFICATION) {
            handle_notification(buffer.data(), size_t(n));
            continue;
        }
        if (info_type != SCTP_RECVV_RCVINFO)
            continue;
        uint16_t stream = info.rcv_sid;
        uint32_t ppid = ntohl(info.rcv_ppid);
        bool end = (flags & MSG_EOR) != 0;
        auto it = partial_.find(stream);
        if (end && it == partial_.end()) { // a whole message in one read: no copy
            if (size_t(n) > max_receive_size_)
                RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "SCTP message over %zu bytes dropped", max_receive_size_);
            else if (callbacks_.on_message)
                callbacks_.on_message(stream, ppid, buffer.data(), size_t(n));
            continue;
        }
        Partial &partial = it != partial_.end() ? it->second : partial_[stream];
        if (!partial.dropping && partial.bytes.size() + size_t(n) > max_receive_size_) {
            // Drop the whole message: its later pieces are skipped up to its end, so
            // no tail of it reaches the channel as a message of its own.
            RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "SCTP message over %zu bytes dropped", max_receive_size_);
            partial.dropping = true;
            std::vector<uint8_t>().swap(partial.bytes);
        }
        if (!partial.dropping)
            partial.bytes.insert(partial.bytes.end(), buffer.data(), buffer.data() + n);
        if (!end)
            continue;
        Partial message = std::move(partial);
        partial_.erase(stream);
        if (!message.dropping && callbacks_.on_message)
            callbacks_.on_message(stream, ppid, message.bytes.data(), message.bytes.size());
    }
}

void SctpTransport::handle_notification(const uint8_t *data, size_t size)
{
    sctp_notification::sctp_tlv header;
    if (!read_event(data, size, header))
        return;
    switch (header.sn_type) {
    case SCTP_ASSOC_CHANGE: {
        sctp_assoc_change change;
        if (!read_event(data, size, change))
            break;
        if (change.sac_state == SCTP_COMM_UP && state_ == State::Connecting) {
            state_ = State::Connected;
            RTC_LOG_DEBUG("SCTP association up");
            if (callbacks_.on_connected)
                callbacks_.on_connected();
        } else if (change.sac_state == SCTP_COMM_LOST || change.sac_state == SCTP_SHUTDOWN_COMP ||
                   change.sac_state == SCTP_CANT_STR_ASSOC) {
            set_closed(change.sac_state == SCTP_CANT_STR_ASSOC ? "SCTP association failed" : "SCTP association lost");
        }
        break;
    }
    case SCTP_SHUTDOWN_EVENT:
        set_closed("SCTP peer shut down");
        break;
    case SCTP_PARTIAL_DELIVERY_EVENT: {
        // The rest of a message read in pieces will not come (the sender abandoned it,
        // RFC 3758): forget its start, or it would be joined to the next message.
        sctp_pdapi_event event;
        if (read_event(data, size, event) && event.pdapi_indication == SCTP_PARTIAL_DELIVERY_ABORTED)
            partial_.erase(uint16_t(event.pdapi_stream));
        break;
    }
    case SCTP_STREAM_RESET_EVENT: {
        // RFC 6525 / RFC 8831 section 6.7: an incoming reset is the peer closing its channel.
        sctp_stream_reset_event reset;
        if (!read_event(data, size, reset) || !(reset.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) ||
            reset.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED))
            break;
        size_t length = std::min<size_t>(reset.strreset_length, size);
        for (size_t off = offsetof(sctp_stream_reset_event, strreset_stream_list); off + 2 <= length; off += 2) {
            uint16_t stream;
            std::memcpy(&stream, data + off, 2);
            if (callbacks_.on_stream_reset)
                callbacks_.on_stream_reset(stream);
        }
        break;
    }
    default:
        break;
    }
}

bool SctpTransport::send(uint16_t stream, uint32_t ppid, const uint8_t *data, size_t size,
                         const ChannelOptions &options)
{
    if (state_ == State::Closed || !socket_)
        return false;
    size_t limit =
        remote_max_message_size_ ? std::min(remote_max_message_size_, sctp_max_message_size) : sctp_max_message_size;
    if (size > limit || queued_bytes_ + size > sctp_max_queued_bytes) {
        RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "SCTP message of %zu bytes refused", size);
        return false;
    }
    if (state_ != State::New && pending_.empty() && try_send(stream, ppid, options, data, size)) {
        // Sending gives usrsctp nothing to read: only its packets need to go out.
        if (!in_after_call_)
            flush_outgoing();
        return true;
    }
    queued_bytes_ += size;
    pending_.push_back({stream, ppid, options, std::vector<uint8_t>(data, data + size)});
    return true;
}

bool SctpTransport::try_send(const Pending &message)
{
    return try_send(message.stream, message.ppid, message.options, message.data.data(), message.data.size());
}

bool SctpTransport::try_send(uint16_t stream, uint32_t ppid, const ChannelOptions &options, const uint8_t *data,
                             size_t size)
{
    sctp_sendv_spa spa{};
    spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
    spa.sendv_sndinfo.snd_sid = stream;
    spa.sendv_sndinfo.snd_ppid = htonl(ppid);
    spa.sendv_sndinfo.snd_flags = SCTP_EOR | (options.unordered ? SCTP_UNORDERED : 0);
    // RFC 8831 section 6.4 with RFC 3758: limited retransmissions or lifetime.
    if (options.limit != ChannelOptions::Limit::None) {
        spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
        spa.sendv_prinfo.pr_policy =
            options.limit == ChannelOptions::Limit::Retransmits ? SCTP_PR_SCTP_RTX : SCTP_PR_SCTP_TTL;
        spa.sendv_prinfo.pr_value = options.limit_value;
    }
    ssize_t n = usrsctp_sendv(socket_, data, size, nullptr, 0, &spa, socklen_t(sizeof spa), SCTP_SENDV_SPA, 0);
    if (n >= 0)
        return true;
    if (errno != EWOULDBLOCK && errno != EAGAIN)
        RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "SCTP send failed: %s", std::strerror(errno));
    return false;
}

void SctpTransport::flush_sends()
{
    if (state_ == State::New || state_ == State::Closed)
        return;
    while (!pending_.empty() && try_send(pending_.front())) {
        queued_bytes_ -= pending_.front().data.size();
        pending_.pop_front();
    }
    if (state_ != State::Connected)
        return;
    while (!resets_pending_.empty()) {
        uint16_t stream = resets_pending_.front();
        std::vector<uint8_t> request(sizeof(sctp_reset_streams) + sizeof(uint16_t));
        sctp_reset_streams header{};
        header.srs_assoc_id = SCTP_ALL_ASSOC;
        header.srs_flags = SCTP_STREAM_RESET_OUTGOING;
        header.srs_number_streams = 1;
        std::memcpy(request.data(), &header, sizeof header);
        std::memcpy(request.data() + sizeof header, &stream, sizeof stream);
        if (usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, request.data(), socklen_t(request.size())) !=
            0)
            break; // a reset already in flight (EINPROGRESS/EALREADY): retried after the next packet
        resets_pending_.erase(resets_pending_.begin());
    }
}

void SctpTransport::reset_stream(uint16_t stream)
{
    if (state_ == State::Closed)
        return;
    resets_pending_.push_back(stream);
    after_call();
}

void SctpTransport::close()
{
    if (state_ == State::Closed)
        return;
    state_ = State::Closed;
    if (socket_) {
        set_option(socket_, SOL_SOCKET, SO_LINGER, linger{1, 0}); // ABORT: the peer learns at once
        usrsctp_close(socket_);
        socket_ = nullptr;
        flush_outgoing();
    }
}

void SctpTransport::set_closed(const std::string &reason)
{
    if (state_ == State::Closed)
        return;
    state_ = State::Closed;
    RTC_LOG_DEBUG("%s", reason.c_str());
    if (callbacks_.on_closed)
        callbacks_.on_closed(reason);
}

} // namespace rtc::pc
