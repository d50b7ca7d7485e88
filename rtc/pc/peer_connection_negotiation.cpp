// Negotiation: the local and remote descriptions and the remote candidates
// (JSEP, RFC 8829), on the loop thread under the drive lock.
#include "rtc/pc/peer_connection.h"

#include "rtc/core/locked_callback.h"
#include "rtc/core/log.h"
#include "rtc/core/random.h"
#include "rtc/ice/candidate.h"

namespace rtc::pc {
namespace {

uint64_t random_session_id()
{
    return random_u64() & 0x3fffffffffffffffull; // RFC 8829 section 5.2.1: at most 63 bits, kept positive
}

} // namespace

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
        // The agent keeps no more than this many remote candidates either.
        if (early_candidates_.size() >= ice::max_remote_candidates) {
            RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "remote candidate before the description ignored");
            return;
        }
        early_candidates_.push_back(std::move(line));
        return;
    }
    agent_->add_remote_candidate(line);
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
        call_unlocked(pc->mutex_, pc->description_callback_, pc->id(), sdp.c_str(), type.c_str(), ptr);
    });
    // Gathering opens a socket and lists the host's interfaces, a millisecond or more in a
    // fresh process. Posted, it runs after the loop has delivered the description, so
    // the peer can work on it meanwhile; the candidates follow it either way.
    post([](PeerConnection &pc) {
        if (pc.agent_ && !pc.shut_down_)
            pc.agent_->gather();
    });
}

} // namespace rtc::pc
