// Session: what arrives as STUN from the peer or a STUN server: checks to answer
// (RFC 8445 section 7.3), answers to match with their request, role conflicts
// (RFC 8445 section 7.3.1.1) and server-reflexive results.
#include "rtc/ice/session.h"

#include "rtc/core/log.h"

#include <algorithm>

namespace rtc::ice {

void Session::on_stun(TimePoint now, const Path &path, const Address &from, const uint8_t *data, size_t size)
{
    StunMessage message;
    if (!stun_parse(data, size, message)) {
        RTC_LOG_RATE_LIMITED(RTC_LOG_DEBUG, "ICE: malformed STUN from %s dropped", from.to_string().c_str());
        return;
    }
    if (message.method != stun_binding)
        return;
    if (message.cls == StunClass::Request) {
        on_request(now, path, from, data, size, message);
        return;
    }
    if (message.cls == StunClass::Indication)
        return; // keepalives carry nothing for us
    for (size_t i = 0; i < queries_.size(); ++i) {
        if (queries_[i].transaction == message.transaction_id && queries_[i].server == from &&
            queries_[i].path == path) {
            on_query_response(i, message);
            update_state(now);
            return;
        }
    }
    // Responses from the peer are signed with its password, like our requests.
    if (!stun_check_integrity(data, size, message, remote_pwd_)) {
        RTC_LOG_RATE_LIMITED(RTC_LOG_DEBUG, "ICE: unauthenticated response from %s dropped", from.to_string().c_str());
        return;
    }
    for (size_t i = 0; i < pairs_.size(); ++i) {
        if (pairs_[i].checking && pairs_[i].transaction == message.transaction_id) {
            on_check_response(now, i, path, from, message);
            return;
        }
    }
    auto consent = std::find(consent_transactions_.begin(), consent_transactions_.end(), message.transaction_id);
    if (consent != consent_transactions_.end() && selected_ && message.cls == StunClass::Success) {
        const auto &pair = pairs_[*selected_];
        if (remotes_[pair.remote].address == from && locals_[pair.local].path == path)
            on_consent(now);
    }
}

void Session::on_query_response(size_t index, const StunMessage &response)
{
    ServerQuery query = std::move(queries_[index]);
    queries_.erase(queries_.begin() + static_cast<long>(index));
    if (response.cls == StunClass::Success && response.xor_mapped_address) {
        const Address &mapped = *response.xor_mapped_address;
        // RFC 8445 section 5.1.3: a reflexive address equal to a host one is redundant.
        bool redundant = std::any_of(locals_.begin(), locals_.end(),
                                     [&](const LocalCandidate &l) { return l.candidate.address == mapped; });
        if (!redundant) {
            Candidate candidate;
            candidate.type = CandidateType::ServerReflexive;
            candidate.address = mapped;
            candidate.related = query.base;
            candidate.priority = candidate_priority(CandidateType::ServerReflexive, 65535, 1);
            candidate.foundation = candidate_foundation(CandidateType::ServerReflexive, query.base, &query.server);
            // Not paired: RFC 8445 section 6.1.2.4 replaces it by its base, a host candidate.
            emit_candidate(candidate);
        }
    } else {
        RTC_LOG_WARNING("STUN server %s refused the binding request", query.server.to_string().c_str());
    }
    check_gathering_done();
}

void Session::respond(TimePoint now, const Path &path, const Address &from, const StunMessage &request,
                      uint16_t error_code, std::vector<uint16_t> unknown)
{
    // RFC 8445 section 7.3.1.2 with RFC 8489 section 6.3: the source as seen by us,
    // signed with our password.
    StunMessage response;
    response.transaction_id = request.transaction_id;
    response.method = stun_binding;
    if (error_code) {
        response.cls = StunClass::Error;
        response.error_code = error_code;
        response.error_reason = error_code == 487 ? "Role Conflict" : "Unknown Attribute";
        response.unknown_attributes = std::move(unknown);
    } else {
        response.cls = StunClass::Success;
        response.xor_mapped_address = from;
    }
    send_via(now, path, from, stun_encode(response, local_pwd_, true));
}

void Session::switch_role(bool controlling)
{
    RTC_LOG_INFO("ICE %s: role conflict, now %s", local_ufrag_.c_str(), controlling ? "controlling" : "controlled");
    set_controlling(controlling);
}

void Session::on_request(TimePoint now, const Path &path, const Address &from, const uint8_t *data, size_t size,
                         const StunMessage &request)
{
    // RFC 8445 section 7.3 with RFC 8489 section 9.1.3: short-term credentials.
    // Whatever fails authentication is dropped without an answer.
    const std::string prefix = local_ufrag_ + ":";
    if (!request.username || !request.username->starts_with(prefix) ||
        !stun_check_integrity(data, size, request, local_pwd_)) {
        RTC_LOG_RATE_LIMITED(RTC_LOG_DEBUG, "ICE %s: unauthenticated check from %s dropped", local_ufrag_.c_str(),
                             from.to_string().c_str());
        return;
    }
    std::string remote_ufrag = request.username->substr(prefix.size());
    if (!remote_ufrag_.empty() && remote_ufrag != remote_ufrag_)
        return; // a check for another session of ours (a restart); not for this one
    if (!request.unknown_required.empty()) {
        respond(now, path, from, request, 420, request.unknown_required);
        return;
    }
    if (!request.priority)
        return; // RFC 8445 section 7.3: a check without PRIORITY is malformed

    // RFC 8445 section 7.3.1.1: the larger tie-breaker wins the controlling role.
    if (controlling_ && request.ice_controlling) {
        if (tie_breaker_ >= *request.ice_controlling) {
            respond(now, path, from, request, 487);
            return;
        }
        switch_role(false);
    } else if (!controlling_ && request.ice_controlled) {
        if (tie_breaker_ < *request.ice_controlled) {
            respond(now, path, from, request, 487);
            return;
        }
        switch_role(true);
    }
    respond(now, path, from, request, 0);
    if (state_ == AgentState::Failed || state_ == AgentState::Closed)
        return;

    auto local = local_for(path, from);
    if (!local)
        return;
    // RFC 8445 section 7.3.1.3: an unknown source is a peer-reflexive candidate.
    auto remote = find_remote(from);
    if (!remote) {
        if (remotes_.size() >= max_remote_candidates)
            return;
        Candidate learnt;
        learnt.type = CandidateType::PeerReflexive;
        learnt.address = from;
        learnt.priority = *request.priority;
        learnt.foundation = "prflx" + std::to_string(peer_reflexive_count_++);
        remotes_.push_back(learnt);
        remote = remotes_.size() - 1;
        RTC_LOG_DEBUG("ICE %s: peer-reflexive candidate %s", local_ufrag_.c_str(), from.to_string().c_str());
    }
    auto pair = find_pair(path, *remote);
    if (!pair)
        pair = add_pair(now, *local, *remote);
    if (!pair)
        return;

    // RFC 8445 section 7.3.1.4: a triggered check, unless one is running or it worked.
    auto &p = pairs_[*pair];
    p.answered = true;
    if (!p.checking && p.state != PairState::Succeeded) {
        p.state = PairState::Waiting;
        enqueue_triggered(*pair, false);
    }
    // RFC 8445 section 7.3.1.5: the controlled side follows the nomination.
    if (request.use_candidate && !controlling_) {
        if (p.state == PairState::Succeeded) {
            p.nominated = true;
            select_nominated(now);
        } else {
            p.nominate_on_success = true;
        }
    }
    report_writable();
    update_state(now);
    run_checks(now);
}

} // namespace rtc::ice
