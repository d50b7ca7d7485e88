#include "rtc/pc/peer_connection.h"

#include "rtc/core/locked_callback.h"
#include "rtc/core/log.h"
#include "rtc/core/loop.h"
#include "rtc/pc/drive_lock.h"
#include "rtc/pc/sctp_ticker.h"

namespace rtc::pc {

std::shared_ptr<PeerConnection> PeerConnection::create(const rtcConfiguration &config)
{
    // Started first, so that it runs while this thread makes the certificate.
    SctpTransport::prepare_stack();
    auto certificate = process_certificate();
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
{
    // Descriptions, candidates and states go out over signaling at once: a hand-off to
    // the pool for each added a thread wake-up to every step of a connection's set-up.
    deliver_callbacks_on_loop();
}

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
    post([remote = std::move(*remote)](PeerConnection &pc) mutable { pc.on_remote_description(remote); });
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
    post([line = std::move(line)](PeerConnection &pc) mutable { pc.on_remote_candidate(line); });
    return RTC_ERR_SUCCESS;
}

int PeerConnection::add_data_channel(const std::shared_ptr<DataChannel> &channel)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return RTC_ERR_NOT_AVAIL;
    }
    post([channel](PeerConnection &pc) { pc.on_channel_added(channel); });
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
    post([](PeerConnection &pc) { pc.shut_down(); });
}

void PeerConnection::post(std::function<void(PeerConnection &)> work)
{
    loop::post([pc = self(), work = std::move(work)] {
        drive_lock::Guard guard;
        work(*pc);
    });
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
    emit([pc = self(), state](void *ptr) { call_unlocked(pc->mutex_, pc->state_callback_, pc->id(), state, ptr); });
}

} // namespace rtc::pc
