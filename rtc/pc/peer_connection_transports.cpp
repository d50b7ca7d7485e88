// The transports beneath the channels: the ICE agent, DTLS on top of it and SCTP
// once DTLS is up (RFC 8831 section 5), on the loop thread under the drive lock.
#include "rtc/pc/peer_connection.h"

#include "rtc/core/locked_callback.h"
#include "rtc/core/log.h"
#include "rtc/core/loop.h"
#include "rtc/ice/deferred_sends.h"
#include "rtc/pc/drive_lock.h"
#include "rtc/pc/sctp_ticker.h"

#include <atomic>

namespace rtc::pc {
namespace {

std::atomic<AgentFactory> agent_factory{nullptr};

} // namespace

void set_agent_factory(AgentFactory factory)
{
    agent_factory = factory;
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
            call_unlocked(pc->mutex_, pc->candidate_callback_, pc->id(), candidate.c_str(), mid.c_str(), ptr);
        });
    };
    callbacks.on_state_change = [weak](ice::AgentState state) {
        if (auto pc = weak.lock()) {
            drive_lock::Guard guard;
            pc->on_ice_state(state);
        }
    };
    callbacks.on_writable = [weak] {
        if (auto pc = weak.lock()) {
            drive_lock::Guard guard;
            pc->start_dtls();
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

void PeerConnection::on_ice_state(ice::AgentState state)
{
    if (shut_down_)
        return;
    RTC_LOG_DEBUG("peer connection %d: ICE %s", id(), ice::agent_state_name(state));
    switch (state) {
    case ice::AgentState::Gathering:
        // An offerer waits a round trip for the answer: its DTLS transport is made
        // meanwhile, after the offer's candidates have gone out. The first one in a
        // process costs most of a millisecond (fresh memory, cold code), which was
        // spent between the peer's ClientHello and our answer to it.
        if (!remote_)
            post([](PeerConnection &pc) { pc.make_dtls_ahead(); });
        break;
    case ice::AgentState::Checking:
        ensure_dtls(); // an answerer's, ready for the peer's ClientHello
        break;
    case ice::AgentState::Connected:
        start_dtls();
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

// At the first pair that works both ways, or at the latest once ICE is connected; the
// nomination's round trip used to come first.
void PeerConnection::start_dtls()
{
    if (shut_down_)
        return;
    if (ensure_dtls() && dtls_client_)
        dtls_->start(Clock::now());
    schedule_dtls_timer();
    prepare_sctp_behind_flight();
}

void PeerConnection::on_ice_data(const uint8_t *data, size_t size)
{
    // RFC 7983: the agent passes on only what is not STUN; keep DTLS records (20-63).
    if (shut_down_ || size == 0 || data[0] < 20 || data[0] > 63 || !ensure_dtls())
        return;
    dtls_->handle_datagram(data, size, Clock::now());
    schedule_dtls_timer();
    prepare_sctp_behind_flight();
}

// The SCTP transport is made while the handshake runs, so that its socket is ready when
// DTLS is up: a process's first one, with fresh memory to fault in and perhaps the SCTP
// stack's set-up to wait for, held the first INIT back by up to milliseconds. It comes
// once our first flight has left (the ClientHello, or the server's answer to it) and the
// peer is busy with it; made earlier, it held that flight back instead.
void PeerConnection::prepare_sctp_behind_flight()
{
    if (sctp_ || !remote_ || !dtls_ || dtls_->state() != DtlsTransport::State::Handshaking)
        return;
    ice::deferred_sends::flush();
    ensure_sctp();
}

bool PeerConnection::ensure_dtls()
{
    if (!remote_)
        return false;
    if (dtls_ && dtls_->has_remote_fingerprint())
        return true;
    // One made ahead for the other role has not started: nothing is lost.
    if (dtls_ && dtls_->is_client() != dtls_client_)
        dtls_.reset();
    if (!dtls_)
        make_dtls(dtls_client_);
    dtls_->set_remote_fingerprint(remote_->fingerprint);
    return true;
}

// RFC 5763 section 5: answerers of our actpass offer are recommended to be active, which
// leaves us the server.
void PeerConnection::make_dtls_ahead()
{
    if (!shut_down_ && !remote_ && !dtls_)
        make_dtls(false);
}

void PeerConnection::make_dtls(bool is_client)
{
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
    dtls_ = std::make_unique<DtlsTransport>(is_client, certificate_, std::nullopt, std::move(callbacks));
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
    if (shut_down_ || (sctp_ && sctp_->state() != SctpTransport::State::New))
        return;
    // Our last flight leaves before SCTP's INIT is made: the peer's handshake
    // waits for it, and nothing here depends on the peer having it.
    ice::deferred_sends::flush();
    ensure_sctp();
    sctp_->start();
    open_waiting_channels();
}

void PeerConnection::ensure_sctp()
{
    if (sctp_)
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
}

void PeerConnection::on_sctp_connected()
{
    if (shut_down_)
        return;
    set_state(RTC_CONNECTED);
    mark_channels_open();
}

} // namespace rtc::pc
