// Data channels on the association: sending, opening with DCEP (RFC 8832),
// delivery and closing by stream reset (RFC 8831 section 6.7).
#include "rtc/pc/peer_connection.h"

#include "rtc/core/dispatch.h"
#include "rtc/core/locked_callback.h"
#include "rtc/core/log.h"
#include "rtc/core/loop.h"
#include "rtc/core/registry.h"
#include "rtc/pc/drive_lock.h"

#include <algorithm>

namespace rtc::pc {

namespace {
constexpr size_t direct_send_max_associations = 8;
} // namespace

bool PeerConnection::send_now(const DataChannel &channel, uint32_t ppid, const uint8_t *data, size_t size)
{
    if (!sctp_ || !channel.stream || channel.close_requested)
        return false;
    ChannelOptions options = channel.settings().options;
    // RFC 8832 section 6: ordered until the peer's ACK, so that nothing overtakes the OPEN.
    if (channel.awaiting_ack)
        options.unordered = false;
    return sctp_->send(*channel.stream, ppid, data, size, options);
}

// Sent from the calling thread when the loop thread sleeps, no other thread drives
// the transports and no earlier message of this channel still waits on the loop
// (which keeps the channel's order); otherwise handed to the loop. A loop thread in
// a turn takes it before it sleeps again, with no wake-up, and the caller does not
// hold the drive lock the loop may need next: a host's message callbacks waited on
// the host's peer lock while its application thread sent under it. The loop thread
// sends at once only from a callback it hosts: elsewhere on it, protocol code may
// hold locks that sending needs.
//
// A process with many associations is a host, whose application sends come in bursts
// to many peers: the loop sends them all, in one batch and with their state warm in
// its cache. Sent one by one from the application thread, each fetched that state from
// another core and paid a system call of its own.
void PeerConnection::send_on_channel(const std::shared_ptr<DataChannel> &channel, uint32_t ppid, const uint8_t *data,
                                     size_t size)
{
    const bool loop_thread = loop::in_loop_thread();
    const bool application_may_send = !loop::in_turn() && SctpTransport::count() <= direct_send_max_associations;
    if ((!loop_thread && application_may_send) || (loop_thread && dispatch::running_hosted())) {
        drive_lock::TryGuard guard;
        if (guard.owns() && channel->posted_sends.load() == 0) {
            send_now(*channel, ppid, data, size);
            return;
        }
    }
    channel->posted_sends.fetch_add(1);
    std::vector<uint8_t> payload(data, data + size);
    post([channel, ppid, payload = std::move(payload)](PeerConnection &pc) {
        pc.send_now(*channel, ppid, payload.data(), payload.size());
        channel->posted_sends.fetch_sub(1);
    });
}

void PeerConnection::close_channel(std::shared_ptr<DataChannel> channel)
{
    post([channel = std::move(channel)](PeerConnection &pc) {
        std::erase(pc.unassigned_, channel);
        if (!channel->stream || channel->close_requested)
            return;
        // RFC 8831 section 6.7: reset our outgoing stream; the peer answers with its own.
        channel->close_requested = true;
        if (pc.sctp_)
            pc.sctp_->reset_stream(*channel->stream);
    });
}

// JSEP (RFC 8829 section 4.1.8 with automatic negotiation): the first channel makes the offer.
void PeerConnection::on_channel_added(std::shared_ptr<DataChannel> channel)
{
    if (shut_down_)
        return channel->mark_closed();
    channel->set_max_message_size(remote_ ? remote_->max_message_size : default_max_message_size);
    unassigned_.push_back(channel);
    if (sctp_ && sctp_->state() != SctpTransport::State::New)
        open_waiting_channels();
    if (!local_) {
        ensure_agent();
        if (agent_)
            agent_->set_controlling(true); // RFC 8445 section 6.1.1: the offerer controls
        send_local_description(DtlsSetup::ActPass, "0", "offer");
    }
}

// RFC 8832 section 6: the DTLS client uses even streams, the server odd ones.
bool PeerConnection::assign_stream(const std::shared_ptr<DataChannel> &channel)
{
    if (channel->settings().fixed_stream) {
        uint16_t stream = *channel->settings().fixed_stream;
        if (channels_.count(stream))
            return false;
        channel->stream = stream;
        return true;
    }
    for (uint32_t stream = dtls_client_ ? 0 : 1; stream < 65535; stream += 2) {
        if (!channels_.count(uint16_t(stream))) {
            channel->stream = uint16_t(stream);
            return true;
        }
    }
    return false;
}

// Once the association is being set up: an OPEN sent before it is up goes with our
// COOKIE ECHO (RFC 4960 section 5.1), so the peer has the channel as soon as it has
// the association, half a round trip sooner.
void PeerConnection::open_waiting_channels()
{
    auto waiting = std::move(unassigned_);
    unassigned_.clear();
    for (auto &channel : waiting)
        open_channel(channel);
}

void PeerConnection::open_channel(const std::shared_ptr<DataChannel> &channel)
{
    if (channel->close_requested || !assign_stream(channel)) {
        RTC_LOG_WARNING("data channel \"%s\" got no stream", channel->settings().label.c_str());
        return channel->mark_closed();
    }
    channels_[*channel->stream] = channel;
    if (!channel->settings().negotiated) {
        DcepOpen open;
        open.options = channel->settings().options;
        open.label = channel->settings().label;
        open.protocol = channel->settings().protocol;
        auto bytes = encode_dcep_open(open);
        // RFC 8832 section 6: DCEP messages go reliable and ordered on the channel's stream.
        sctp_->send(*channel->stream, ppid_control, bytes.data(), bytes.size(), ChannelOptions{});
        channel->awaiting_ack = true;
    }
    // The same section lets the channel carry messages before the peer's ACK: it is open
    // once the association is, a round trip sooner than the ACK would make it.
    if (sctp_->state() == SctpTransport::State::Connected)
        channel->mark_open();
    else
        awaiting_association_.push_back(channel);
}

void PeerConnection::mark_channels_open()
{
    auto waiting = std::move(awaiting_association_);
    awaiting_association_.clear();
    for (auto &channel : waiting)
        channel->mark_open();
    open_waiting_channels();
}

void PeerConnection::on_sctp_message(uint16_t stream, uint32_t ppid, const uint8_t *data, size_t size)
{
    if (ppid == ppid_control)
        return on_dcep(stream, data, size);
    auto it = channels_.find(stream);
    if (it == channels_.end()) {
        RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "message on unknown stream %u dropped", stream);
        return;
    }
    it->second->deliver(ppid, data, size);
}

void PeerConnection::on_dcep(uint16_t stream, const uint8_t *data, size_t size)
{
    auto message = parse_dcep(data, size);
    if (!message) {
        RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "malformed DCEP message on stream %u dropped", stream);
        return;
    }
    auto it = channels_.find(stream);
    if (std::holds_alternative<DcepAck>(*message)) {
        if (it != channels_.end())
            it->second->awaiting_ack = false;
        return;
    }
    // RFC 8832 section 6: an OPEN on a stream of the other side's parity creates the channel.
    if (it != channels_.end() || (stream % 2 == 0) == dtls_client_) {
        RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "DCEP open on stream %u refused", stream);
        return;
    }
    // Each channel costs memory until the application deletes it: a peer gets a few,
    // and one more is closed at once (RFC 8831 section 6.7) without reaching the
    // application.
    size_t remote_open = std::count_if(channels_.begin(), channels_.end(),
                                       [this](const auto &entry) { return (entry.first % 2 == 0) != dtls_client_; });
    if (remote_open >= max_remote_channels) {
        RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "DCEP open on stream %u refused: the peer has %zu channels open", stream,
                             remote_open);
        sctp_->reset_stream(stream);
        return;
    }
    const auto &open = std::get<DcepOpen>(*message);
    ChannelSettings settings{open.label, open.protocol, open.options, false, stream};
    auto channel = std::make_shared<DataChannel>(self(), std::move(settings));
    if (registry::add(channel) < 0)
        return;
    channel->stream = stream;
    channel->set_max_message_size(remote_->max_message_size ? remote_->max_message_size : sctp_max_message_size);
    channels_[stream] = channel;
    auto ack = encode_dcep_ack();
    sctp_->send(stream, ppid_control, ack.data(), ack.size(), ChannelOptions{});
    // The channel's own callbacks wait until the application has had it in hand.
    channel->pause_callbacks();
    emit([pc = self(), channel](void *ptr) {
        call_unlocked(pc->mutex_, pc->data_channel_callback_, pc->id(), channel->id(), ptr);
        channel->resume_callbacks();
    });
    channel->mark_open();
}

void PeerConnection::on_stream_reset(uint16_t stream)
{
    auto it = channels_.find(stream);
    if (it == channels_.end())
        return;
    auto channel = it->second;
    channels_.erase(it);
    if (!channel->close_requested && sctp_) {
        channel->close_requested = true;
        sctp_->reset_stream(stream);
    }
    channel->mark_closed();
}

} // namespace rtc::pc
