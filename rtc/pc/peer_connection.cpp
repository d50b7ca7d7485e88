#include "rtc/pc/peer_connection.h"

#include "rtc/core/log.h"
#include "rtc/core/loop.h"
#include "rtc/core/random.h"
#include "rtc/core/registry.h"
#include "rtc/pc/drive_lock.h"
#include "rtc/pc/sctp_ticker.h"

#include <atomic>

namespace rtc::pc {
namespace {

constexpr uint16_t local_sctp_port = default_sctp_port;

std::atomic<AgentFactory> agent_factory{nullptr};

uint64_t random_session_id()
{
    return random_u64() & 0x3fffffffffffffffull; // RFC 8829 section 5.2.1: at most 63 bits, kept positive
}

// Posts `work` to the loop with the peer connection kept alive; it runs under the drive lock.
template <typename Work>
void on_loop(const std::shared_ptr<PeerConnection> &pc, Work work)
{
    loop::post([pc, work = std::move(work)]() mutable {
        drive_lock::Guard guard;
        work(*pc);
    });
}

} // namespace

void set_agent_factory(AgentFactory factory)
{
    agent_factory = factory;
}

std::shared_ptr<PeerConnection> PeerConnection::create(const rtcConfiguration &config)
{
    auto certificate = make_certificate();
    if (!certificate)
        return nullptr;
    ice::AgentConfig agent;
    for (int i = 0; i < config.iceServersCount && config.iceServers; ++i)
        if (config.iceServers[i])
            agent.servers.emplace_back(config.iceServers[i]);
    agent.udp_mux = config.enableIceUdpMux;
    agent.port_begin = config.portRangeBegin;
    agent.port_end = config.portRangeEnd;
    if (config.bindAddress)
        agent.bind_address = config.bindAddress;
    return std::make_shared<PeerConnection>(std::move(certificate), std::move(agent));
}

PeerConnection::PeerConnection(std::shared_ptr<Certificate> certificate, ice::AgentConfig agent_config)
    : certificate_(std::move(certificate)), agent_config_(std::move(agent_config))
{}

PeerConnection::~PeerConnection()
{
    if (agent_)
        agent_->close();
    if (sctp_)
        sctp_ticker::release();
    drive_lock::Guard guard; // usrsctp and DTLS state go under the lock
    sctp_.reset();
    dtls_.reset();
}

void PeerConnection::set_local_description_callback(rtcDescriptionCallbackFunc callback)
{
    std::lock_guard lock(mutex_);
    description_callback_ = callback;
}

void PeerConnection::set_local_candidate_callback(rtcCandidateCallbackFunc callback)
{
    std::lock_guard lock(mutex_);
    candidate_callback_ = callback;
}

void PeerConnection::set_state_change_callback(rtcStateChangeCallbackFunc callback)
{
    std::lock_guard lock(mutex_);
    state_callback_ = callback;
}

void PeerConnection::set_data_channel_callback(rtcDataChannelCallbackFunc callback)
{
    std::lock_guard lock(mutex_);
    data_channel_callback_ = callback;
}

int PeerConnection::set_remote_description(const char *sdp, const char *type)
{
    if (!sdp || !type)
        return RTC_ERR_INVALID;
    std::string error;
    auto remote = parse_description(sdp, type, &error);
    if (!remote) {
        RTC_LOG_WARNING("remote description refused: %s", error.c_str());
        return RTC_ERR_INVALID;
    }
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return RTC_ERR_NOT_AVAIL;
    }
    on_loop(self(), [remote = std::move(*remote)](PeerConnection &pc) mutable { pc.on_remote_description(remote); });
    return RTC_ERR_SUCCESS;
}

int PeerConnection::add_remote_candidate(const char *candidate, const char *)
{
    if (!candidate)
        return RTC_ERR_INVALID;
    std::string line = candidate;
    std::string_view body = line;
    if (body.starts_with("a="))
        body.remove_prefix(2);
    if (!body.starts_with("candidate:"))
        return RTC_ERR_INVALID;
    on_loop(self(), [line = std::move(line)](PeerConnection &pc) mutable { pc.on_remote_candidate(line); });
    return RTC_ERR_SUCCESS;
}

int PeerConnection::add_data_channel(const std::shared_ptr<DataChannel> &channel)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return RTC_ERR_NOT_AVAIL;
    }
    on_loop(self(), [channel](PeerConnection &pc) { pc.on_channel_added(channel); });
    return RTC_ERR_SUCCESS;
}

void PeerConnection::close()
{
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
    }
    on_loop(self(), [](PeerConnection &pc) { pc.shut_down(); });
}

bool PeerConnection::send_now(const DataChannel &channel, uint32_t ppid, const uint8_t *data, size_t size)
{
    if (!sctp_ || !channel.stream || channel.close_requested)
        return false;
    return sctp_->send(*channel.stream, ppid, data, size, channel.settings().options);
}

// Sent from the calling thread when no other thread drives the transports and no
// earlier message of this channel still waits on the loop (which keeps the
// channel's order); otherwise handed to the loop as before.
void PeerConnection::send_on_channel(const std::shared_ptr<DataChannel> &channel, uint32_t ppid, const uint8_t *data,
                                     size_t size)
{
    if (!loop::in_loop_thread()) {
        drive_lock::TryGuard guard;
        if (guard.owns() && channel->posted_sends.load() == 0) {
            send_now(*channel, ppid, data, size);
            return;
        }
    }
    channel->posted_sends.fetch_add(1);
    std::vector<uint8_t> payload(data, data + size);
    on_loop(self(), [channel, ppid, payload = std::move(payload)](PeerConnection &pc) {
        pc.send_now(*channel, ppid, payload.data(), payload.size());
        channel->posted_sends.fetch_sub(1);
    });
}

void PeerConnection::close_channel(std::shared_ptr<DataChannel> channel)
{
    on_loop(self(), [channel = std::move(channel)](PeerConnection &pc) {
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
    if (sctp_ && sctp_->state() == SctpTransport::State::Connected)
        open_channel(channel);
    else
        unassigned_.push_back(channel);
    if (!local_) {
        ensure_agent();
        if (agent_)
            agent_->set_controlling(true); // RFC 8445 section 6.1.1: the offerer controls
        send_local_description(DtlsSetup::ActPass, "0", "offer");
    }
}

void PeerConnection::on_remote_description(Description remote)
{
    if (shut_down_)
        return;
    bool is_offer = remote.type == "offer";
    bool have_local_offer = local_ && local_->type == "offer";
    if (remote_ || (is_offer ? local_.has_value() : !have_local_offer)) {
        RTC_LOG_WARNING("remote %s ignored in this signaling state", remote.type.c_str());
        return;
    }
    remote_ = remote;
    ensure_agent();
    if (!agent_)
        return;
    // RFC 8842 section 5.2: the answerer picks; actpass offers get an active (client) answer.
    if (is_offer) {
        agent_->set_controlling(false);
        dtls_client_ = remote.setup != DtlsSetup::Active;
    } else {
        dtls_client_ = remote.setup == DtlsSetup::Passive;
    }
    agent_->set_remote_credentials(remote.ice_ufrag, remote.ice_pwd);
    for (auto &line : remote.candidates)
        agent_->add_remote_candidate(line);
    for (auto &line : early_candidates_)
        agent_->add_remote_candidate(line);
    early_candidates_.clear();
    if (remote.end_of_candidates)
        agent_->set_remote_gathering_done();
    for (auto &channel : unassigned_)
        channel->set_max_message_size(remote.max_message_size ? remote.max_message_size : sctp_max_message_size);
    if (is_offer)
        send_local_description(dtls_client_ ? DtlsSetup::Active : DtlsSetup::Passive, remote.mid, "answer");
    set_state(RTC_CONNECTING);
}

void PeerConnection::on_remote_candidate(std::string line)
{
    if (shut_down_)
        return;
    if (!remote_ || !agent_) {
        early_candidates_.push_back(std::move(line));
        return;
    }
    agent_->add_remote_candidate(line);
}

void PeerConnection::ensure_agent()
{
    if (agent_)
        return;
    std::weak_ptr<PeerConnection> weak = self();
    ice::AgentCallbacks callbacks;
    callbacks.on_candidate = [weak](const std::string &candidate) {
        auto pc = weak.lock();
        drive_lock::Guard guard;
        if (!pc || pc->shut_down_)
            return;
        std::string mid = pc->local_ ? pc->local_->mid : "0";
        pc->emit([pc, candidate, mid](void *ptr) {
            rtcCandidateCallbackFunc callback;
            {
                std::lock_guard lock(pc->mutex_);
                callback = pc->candidate_callback_;
            }
            if (callback)
                callback(pc->id(), candidate.c_str(), mid.c_str(), ptr);
        });
    };
    callbacks.on_state_change = [weak](ice::AgentState state) {
        if (auto pc = weak.lock()) {
            drive_lock::Guard guard;
            pc->on_ice_state(state);
        }
    };
    callbacks.on_data = [weak](const uint8_t *data, size_t size) {
        if (auto pc = weak.lock()) {
            drive_lock::Guard guard;
            pc->on_ice_data(data, size);
        }
    };
    AgentFactory factory = agent_factory;
    agent_ = factory ? factory(agent_config_, std::move(callbacks))
                     : ice::Agent::create(agent_config_, std::move(callbacks));
    if (!agent_)
        fail(RTC_FAILED, "ICE agent could not be created");
}

void PeerConnection::send_local_description(DtlsSetup setup, const std::string &mid, const std::string &type)
{
    if (!agent_)
        return;
    Description local;
    local.type = type;
    local.session_id = random_session_id();
    local.mid = mid;
    local.ice_ufrag = agent_->local_ufrag();
    local.ice_pwd = agent_->local_pwd();
    local.fingerprint = certificate_->fingerprint;
    local.setup = setup;
    local.sctp_port = local_sctp_port;
    local.max_message_size = sctp_max_message_size;
    local.legacy_sctpmap = remote_ && remote_->legacy_sctpmap; // answer in the form we were offered
    local_ = local;
    std::string sdp = write_description(local);
    emit([pc = self(), sdp = std::move(sdp), type](void *ptr) {
        rtcDescriptionCallbackFunc callback;
        {
            std::lock_guard lock(pc->mutex_);
            callback = pc->description_callback_;
        }
        if (callback)
            callback(pc->id(), sdp.c_str(), type.c_str(), ptr);
    });
    agent_->gather();
}

void PeerConnection::on_ice_state(ice::AgentState state)
{
    if (shut_down_)
        return;
    RTC_LOG_DEBUG("peer connection %d: ICE %s", id(), ice::agent_state_name(state));
    switch (state) {
    case ice::AgentState::Connected:
        if (remote_ && ensure_dtls() && dtls_client_)
            dtls_->start(Clock::now());
        schedule_dtls_timer();
        break;
    case ice::AgentState::Disconnected:
        set_state(RTC_DISCONNECTED);
        break;
    case ice::AgentState::Failed:
        fail(RTC_FAILED, "ICE failed");
        break;
    default:
        break;
    }
}

void PeerConnection::on_ice_data(const uint8_t *data, size_t size)
{
    // RFC 7983: the agent passes on only what is not STUN; keep DTLS records (20-63).
    if (shut_down_ || size == 0 || data[0] < 20 || data[0] > 63 || !remote_ || !ensure_dtls())
        return;
    dtls_->handle_datagram(data, size, Clock::now());
    schedule_dtls_timer();
}

bool PeerConnection::ensure_dtls()
{
    if (dtls_)
        return true;
    std::weak_ptr<PeerConnection> weak = self();
    DtlsCallbacks callbacks;
    callbacks.send_datagram = [weak](const uint8_t *data, size_t size) {
        auto pc = weak.lock();
        if (pc && pc->agent_)
            pc->agent_->send(data, size);
    };
    callbacks.on_connected = [weak] {
        if (auto pc = weak.lock())
            pc->on_dtls_connected();
    };
    callbacks.on_data = [weak](const uint8_t *data, size_t size) {
        auto pc = weak.lock();
        if (pc && pc->sctp_)
            pc->sctp_->handle_packet(data, size);
    };
    callbacks.on_failed = [weak](const std::string &reason) {
        if (auto pc = weak.lock())
            pc->fail(RTC_FAILED, reason);
    };
    callbacks.on_closed = [weak] {
        if (auto pc = weak.lock())
            pc->fail(RTC_CLOSED, "DTLS closed by the peer");
    };
    dtls_ = std::make_unique<DtlsTransport>(dtls_client_, certificate_, remote_->fingerprint, std::move(callbacks));
    return true;
}

void PeerConnection::schedule_dtls_timer()
{
    if (dtls_timer_) {
        loop::cancel_timer(dtls_timer_);
        dtls_timer_ = 0;
    }
    auto deadline = dtls_ ? dtls_->next_deadline() : std::nullopt;
    if (!deadline || shut_down_)
        return;
    std::weak_ptr<PeerConnection> weak = self();
    dtls_timer_ = loop::add_timer(*deadline, [weak] {
        auto pc = weak.lock();
        drive_lock::Guard guard;
        if (!pc || !pc->dtls_)
            return;
        pc->dtls_timer_ = 0;
        pc->dtls_->handle_timeout(Clock::now());
        pc->schedule_dtls_timer();
    });
}

// RFC 8261 section 4: SCTP starts once DTLS is up.
void PeerConnection::on_dtls_connected()
{
    if (shut_down_ || sctp_)
        return;
    std::weak_ptr<PeerConnection> weak = self();
    SctpCallbacks callbacks;
    callbacks.send_packet = [weak](const uint8_t *data, size_t size) {
        auto pc = weak.lock();
        if (pc && pc->dtls_)
            pc->dtls_->send(data, size);
    };
    callbacks.on_connected = [weak] {
        if (auto pc = weak.lock())
            pc->on_sctp_connected();
    };
    callbacks.on_message = [weak](uint16_t stream, uint32_t ppid, const uint8_t *data, size_t size) {
        if (auto pc = weak.lock())
            pc->on_sctp_message(stream, ppid, data, size);
    };
    callbacks.on_stream_reset = [weak](uint16_t stream) {
        if (auto pc = weak.lock())
            pc->on_stream_reset(stream);
    };
    callbacks.on_closed = [weak](const std::string &reason) {
        if (auto pc = weak.lock())
            pc->fail(RTC_CLOSED, reason);
    };
    sctp_ = std::make_unique<SctpTransport>(local_sctp_port, remote_->sctp_port, std::move(callbacks));
    sctp_->set_remote_max_message_size(remote_->max_message_size);
    sctp_ticker::acquire();
    sctp_->start();
}

void PeerConnection::on_sctp_connected()
{
    if (shut_down_)
        return;
    set_state(RTC_CONNECTED);
    auto waiting = std::move(unassigned_);
    unassigned_.clear();
    for (auto &channel : waiting)
        open_channel(channel);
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

void PeerConnection::open_channel(const std::shared_ptr<DataChannel> &channel)
{
    if (channel->close_requested || !assign_stream(channel)) {
        RTC_LOG_WARNING("data channel \"%s\" got no stream", channel->settings().label.c_str());
        return channel->mark_closed();
    }
    channels_[*channel->stream] = channel;
    if (channel->settings().negotiated)
        return channel->mark_open();
    DcepOpen open;
    open.options = channel->settings().options;
    open.label = channel->settings().label;
    open.protocol = channel->settings().protocol;
    auto bytes = encode_dcep_open(open);
    // RFC 8832 section 6: DCEP messages go reliable and ordered on the channel's stream.
    sctp_->send(*channel->stream, ppid_control, bytes.data(), bytes.size(), ChannelOptions{});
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
            it->second->mark_open();
        return;
    }
    // RFC 8832 section 6: an OPEN on a stream of the other side's parity creates the channel.
    if (it != channels_.end() || (stream % 2 == 0) == dtls_client_) {
        RTC_LOG_WARNING("DCEP open on stream %u refused", stream);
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
        rtcDataChannelCallbackFunc callback;
        {
            std::lock_guard lock(pc->mutex_);
            callback = pc->data_channel_callback_;
        }
        if (callback)
            callback(pc->id(), channel->id(), ptr);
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

void PeerConnection::fail(rtcState state, const std::string &reason)
{
    if (shut_down_)
        return;
    RTC_LOG_INFO("peer connection %d: %s", id(), reason.c_str());
    set_state(state);
    shut_down();
}

// Closes every channel and releases the transports after the current call stack
// unwinds (this may run inside one of their callbacks).
void PeerConnection::shut_down()
{
    if (shut_down_)
        return;
    shut_down_ = true;
    for (auto &[stream, channel] : channels_)
        channel->mark_closed();
    for (auto &channel : unassigned_)
        channel->mark_closed();
    channels_.clear();
    unassigned_.clear();
    if (dtls_timer_)
        loop::cancel_timer(dtls_timer_);
    dtls_timer_ = 0;
    if (sctp_)
        sctp_->close();
    if (dtls_)
        dtls_->close();
    bool had_sctp = sctp_ != nullptr;
    std::shared_ptr<DtlsTransport> dtls(std::move(dtls_));
    std::shared_ptr<SctpTransport> sctp(std::move(sctp_));
    loop::post([agent = std::move(agent_), dtls, sctp, had_sctp]() mutable {
        if (agent)
            agent->close();
        drive_lock::Guard guard;
        sctp.reset();
        dtls.reset();
        if (had_sctp)
            sctp_ticker::release();
    });
    set_state(RTC_CLOSED);
}

void PeerConnection::set_state(rtcState state)
{
    if (state_ == state || state_ == RTC_CLOSED)
        return;
    state_ = state;
    emit([pc = self(), state](void *ptr) {
        rtcStateChangeCallbackFunc callback;
        {
            std::lock_guard lock(pc->mutex_);
            callback = pc->state_callback_;
        }
        if (callback)
            callback(pc->id(), state, ptr);
    });
}

} // namespace rtc::pc
