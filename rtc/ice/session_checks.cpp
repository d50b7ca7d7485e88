// Session: sending connectivity checks (RFC 8445 section 7.2), their answers,
// nomination (RFC 8445 section 8), consent freshness (RFC 7675) and the timers.
#include "rtc/ice/session.h"

#include "rtc/core/log.h"
#include "rtc/ice/random.h"

#include <algorithm>

namespace rtc::ice {

std::vector<uint8_t> Session::binding_request(const TransactionId &id, uint32_t priority, bool use_candidate) const
{
    // RFC 8445 section 7.2.2: USERNAME "remote:local", PRIORITY, the role with our
    // tie-breaker, and MESSAGE-INTEGRITY under the remote password.
    StunMessage request;
    request.transaction_id = id;
    request.username = remote_ufrag_ + ":" + local_ufrag_;
    request.priority = priority;
    if (controlling_)
        request.ice_controlling = tie_breaker_;
    else
        request.ice_controlled = tie_breaker_;
    request.use_candidate = use_candidate;
    return stun_encode(request, remote_pwd_, true);
}

void Session::send_check(TimePoint now, size_t index)
{
    auto &pair = pairs_[index];
    pair.check_nominates = controlling_ && pair.nominate_next;
    pair.nominate_next = false;
    pair.check_as_controlling = controlling_;
    pair.transaction = random_transaction_id();
    pair.request = binding_request(pair.transaction, peer_reflexive_priority(pair.local), pair.check_nominates);
    pair.checking = true;
    pair.timer.start(now, check_policy);
    if (pair.state != PairState::Succeeded)
        pair.state = PairState::InProgress;
    RTC_LOG_VERBOSE("ICE %s: check %s -> %s%s", local_ufrag_.c_str(),
                    locals_[pair.local].candidate.address.to_string().c_str(),
                    remotes_[pair.remote].address.to_string().c_str(), pair.check_nominates ? " (nominating)" : "");
    send_via(now, locals_[pair.local].path, remotes_[pair.remote].address, pair.request);
}

void Session::enqueue_triggered(size_t index, bool front)
{
    auto &pair = pairs_[index];
    if (pair.queued)
        return;
    pair.queued = true;
    if (front)
        triggered_.push_front(index);
    else
        triggered_.push_back(index);
}

void Session::run_checks(TimePoint now)
{
    if (state_ == AgentState::Failed || state_ == AgentState::Closed || remote_pwd_.empty() || !gathering_started_)
        return;

    for (size_t i = 0; i < pairs_.size(); ++i) {
        auto &pair = pairs_[i];
        if (!pair.checking)
            continue;
        switch (pair.timer.poll(now)) {
        case Retransmitter::Due::Wait:
            break;
        case Retransmitter::Due::Resend:
            send_via(now, locals_[pair.local].path, remotes_[pair.remote].address, pair.request);
            break;
        case Retransmitter::Due::Expired:
            // RFC 8445 section 7.2.5.4: no answer fails the pair (a nomination included).
            pair.checking = false;
            pair.state = PairState::Failed;
            RTC_LOG_DEBUG("ICE %s: pair to %s timed out", local_ufrag_.c_str(),
                          remotes_[pair.remote].address.to_string().c_str());
            break;
        }
    }

    // A nomination goes to a pair that already answered, so it adds no new flow for
    // the pacing to protect; sending it at once saves a Ta on every connection.
    if (!triggered_.empty() && pairs_[triggered_.front()].nominate_next && !pairs_[triggered_.front()].checking) {
        size_t index = triggered_.front();
        triggered_.pop_front();
        pairs_[index].queued = false;
        send_check(now, index);
    }

    // RFC 8445 section 6.1.4.2: one check per Ta, triggered ones first.
    if (now < next_check_)
        return;
    std::optional<size_t> next;
    while (!triggered_.empty() && !next) {
        size_t index = triggered_.front();
        triggered_.pop_front();
        pairs_[index].queued = false;
        if (!pairs_[index].checking && pairs_[index].state != PairState::Failed)
            next = index;
    }
    if (!next)
        next = next_ordinary_check();
    if (!next)
        return;
    if (pairs_[*next].state == PairState::Frozen)
        pairs_[*next].state = PairState::Waiting;
    send_check(now, *next);
    next_check_ = now + check_pacing;
}

std::optional<size_t> Session::next_ordinary_check() const
{
    if (selected_)
        return std::nullopt; // once a pair is in use only triggered checks run
    std::optional<size_t> next;
    for (size_t i = 0; i < pairs_.size(); ++i)
        if (pairs_[i].state == PairState::Waiting && (!next || pairs_[i].priority > pairs_[*next].priority))
            next = i;
    if (next)
        return next;
    // No pair waiting: wake the best frozen pair whose foundation is idle.
    for (size_t i = 0; i < pairs_.size(); ++i) {
        if (pairs_[i].state != PairState::Frozen || (next && pairs_[i].priority <= pairs_[*next].priority))
            continue;
        std::string foundation = pair_foundation(pairs_[i]);
        bool busy = std::any_of(pairs_.begin(), pairs_.end(), [&](const Pair &p) {
            return (p.state == PairState::Waiting || p.state == PairState::InProgress) &&
                   pair_foundation(p) == foundation;
        });
        if (!busy)
            next = i;
    }
    return next;
}

void Session::on_check_response(TimePoint now, size_t index, const Path &path, const Address &from,
                                const StunMessage &response)
{
    auto &pair = pairs_[index];
    pair.checking = false;
    // RFC 8445 section 7.2.5.2.1: the answer must come back the way the check went.
    if (!(remotes_[pair.remote].address == from) || !(locals_[pair.local].path == path)) {
        pair.state = PairState::Failed;
        update_state(now);
        return;
    }
    if (response.cls == StunClass::Error) {
        if (response.error_code == 487) {
            // RFC 8445 section 7.2.5.1: take the other role (unless a check of the
            // peer already made us) and check again.
            if (pair.check_as_controlling == controlling_)
                switch_role(!controlling_);
            if (pair.state != PairState::Succeeded)
                pair.state = PairState::Waiting;
            pair.nominate_next = false;
            enqueue_triggered(index, true);
        } else {
            pair.state = PairState::Failed;
            RTC_LOG_DEBUG("ICE %s: check to %s refused with %u", local_ufrag_.c_str(), from.to_string().c_str(),
                          response.error_code.value_or(0));
        }
        update_state(now);
        run_checks(now);
        return;
    }
    if (pair.state != PairState::Succeeded)
        RTC_LOG_DEBUG("ICE %s: pair %s -> %s valid", local_ufrag_.c_str(),
                      locals_[pair.local].candidate.address.to_string().c_str(), from.to_string().c_str());
    pair.state = PairState::Succeeded;
    report_writable();
    if (!first_valid_at_)
        first_valid_at_ = now;
    // RFC 8445 section 7.2.5.3.3: pairs of the same foundation are worth trying now.
    std::string foundation = pair_foundation(pair);
    for (auto &other : pairs_)
        if (other.state == PairState::Frozen && pair_foundation(other) == foundation)
            other.state = PairState::Waiting;

    if ((pair.check_nominates && controlling_) || (!controlling_ && pair.nominate_on_success)) {
        pair.nominated = true;
        select_nominated(now);
    }
    nominate_if_ready(now);
    run_checks(now);
}

void Session::nominate_if_ready(TimePoint now)
{
    // RFC 8445 section 8.1.1: the controlling side nominates one valid pair with a
    // check that carries USE-CANDIDATE.
    if (!controlling_ || selected_ || state_ == AgentState::Failed || state_ == AgentState::Closed)
        return;
    std::optional<size_t> best;
    for (size_t i = 0; i < pairs_.size(); ++i) {
        const auto &p = pairs_[i];
        if (p.nominate_next || (p.checking && p.check_nominates))
            return; // one nomination at a time
        if (p.state == PairState::Succeeded && (!best || p.priority > pairs_[*best].priority))
            best = i;
    }
    if (!best)
        return;
    bool better_pending = std::any_of(pairs_.begin(), pairs_.end(), [&](const Pair &p) {
        return p.priority > pairs_[*best].priority &&
               (p.state == PairState::Frozen || p.state == PairState::Waiting || p.state == PairState::InProgress);
    });
    if (better_pending && first_valid_at_ && now < *first_valid_at_ + nomination_delay) {
        nomination_due_ = *first_valid_at_ + nomination_delay;
        return;
    }
    nomination_due_.reset();
    pairs_[*best].nominate_next = true;
    enqueue_triggered(*best, true);
}

void Session::select_nominated(TimePoint now)
{
    std::optional<size_t> best;
    for (size_t i = 0; i < pairs_.size(); ++i)
        if (pairs_[i].nominated && pairs_[i].state == PairState::Succeeded &&
            (!best || pairs_[i].priority > pairs_[*best].priority))
            best = i;
    if (!best || best == selected_ || state_ == AgentState::Failed || state_ == AgentState::Closed)
        return;
    const auto &pair = pairs_[*best];
    RTC_LOG_INFO("ICE %s: selected %s -> %s", local_ufrag_.c_str(),
                 format_candidate(locals_[pair.local].candidate).c_str(),
                 remotes_[pair.remote].address.to_string().c_str());
    bool first = !selected_;
    selected_ = best;
    if (first) {
        last_consent_ = last_heard_ = last_consent_request_ = now;
        consent_next_ = now + consent_interval;
    }
    set_state(AgentState::Connected);
}

void Session::run_consent(TimePoint now)
{
    if (!selected_ || state_ == AgentState::Failed || state_ == AgentState::Closed)
        return;
    Duration silence = now - last_consent_;
    if (silence >= consent_timeout) {
        RTC_LOG_INFO("ICE %s: consent expired", local_ufrag_.c_str());
        set_state(AgentState::Failed);
        return;
    }
    if (now - last_heard_ >= consent_disconnected_after && state_ == AgentState::Connected)
        set_state(AgentState::Disconnected);
    if (now < consent_due())
        return;
    // RFC 7675 section 5.1: a new transaction each time. The answer moves the next
    // request out to the randomised interval (on_consent); until it comes, retry.
    consent_next_ = now + consent_retry_interval;
    last_consent_request_ = now;
    TransactionId id = random_transaction_id();
    consent_transactions_.push_back(id);
    if (consent_transactions_.size() > max_consent_transactions)
        consent_transactions_.pop_front();
    const auto &pair = pairs_[*selected_];
    send_via(now, locals_[pair.local].path, remotes_[pair.remote].address,
             binding_request(id, peer_reflexive_priority(pair.local), false));
}

// The regular request, or sooner a probe of a path that has been quiet.
TimePoint Session::consent_due() const
{
    return std::min(consent_next_, std::max(last_heard_, last_consent_request_) + consent_retry_interval);
}

void Session::heard_from(TimePoint now, const Address &from)
{
    if (!selected_ || !(remotes_[pairs_[*selected_].remote].address == from))
        return;
    last_heard_ = now;
    if (state_ == AgentState::Disconnected)
        set_state(AgentState::Connected);
}

void Session::on_consent(TimePoint now)
{
    last_consent_ = last_heard_ = now;
    // RFC 7675 section 5.1: randomised over 0.8 to 1.2 times the interval.
    auto span = std::chrono::duration_cast<std::chrono::milliseconds>(consent_interval).count();
    consent_next_ =
        now + std::chrono::milliseconds(span * 4 / 5 + static_cast<long>(random_u64() % (span * 2 / 5 + 1)));
    if (state_ == AgentState::Disconnected)
        set_state(AgentState::Connected);
}

void Session::tick(TimePoint now)
{
    if (state_ == AgentState::Closed)
        return;
    for (size_t i = 0; i < queries_.size();) {
        auto due = queries_[i].timer.poll(now);
        if (due == Retransmitter::Due::Resend)
            send_via(now, queries_[i].path, queries_[i].server, queries_[i].request);
        if (due == Retransmitter::Due::Expired) {
            RTC_LOG_WARNING("STUN server %s does not answer", queries_[i].server.to_string().c_str());
            queries_.erase(queries_.begin() + static_cast<long>(i));
            check_gathering_done();
            continue;
        }
        ++i;
    }
    for (size_t i = 0; i < turns_.size(); ++i) {
        TurnClient::Outbox outbox;
        turns_[i].client.tick(now, outbox);
        for (auto &bytes : outbox)
            out_.datagrams.push_back({turns_[i].target.fd, turns_[i].target.server, std::move(bytes)});
        after_turn_input(now, i);
    }
    run_checks(now);
    nominate_if_ready(now);
    run_checks(now);
    run_consent(now);
    update_state(now);
}

std::optional<TimePoint> Session::deadline() const
{
    if (state_ == AgentState::Closed)
        return std::nullopt;
    std::optional<TimePoint> earliest;
    auto consider = [&earliest](TimePoint t) {
        if (!earliest || t < *earliest)
            earliest = t;
    };
    for (const auto &query : queries_)
        consider(query.timer.deadline());
    for (const auto &turn : turns_)
        if (auto t = turn.client.deadline())
            consider(*t);
    if (state_ == AgentState::Failed)
        return earliest;
    for (const auto &pair : pairs_)
        if (pair.checking)
            consider(pair.timer.deadline());
    bool can_check = !remote_pwd_.empty() && gathering_started_;
    if (can_check && (!triggered_.empty() || next_ordinary_check()))
        consider(next_check_);
    if (nomination_due_ && controlling_ && !selected_)
        consider(*nomination_due_);
    if (checking_since_ && !selected_)
        consider(*checking_since_ + checking_timeout);
    if (selected_) {
        consider(consent_due());
        consider(last_consent_ + consent_timeout);
        if (state_ == AgentState::Connected)
            consider(last_heard_ + consent_disconnected_after);
    }
    return earliest;
}

bool Session::owns_transaction(const TransactionId &id) const
{
    for (const auto &pair : pairs_)
        if (pair.checking && pair.transaction == id)
            return true;
    for (const auto &query : queries_)
        if (query.transaction == id)
            return true;
    return std::find(consent_transactions_.begin(), consent_transactions_.end(), id) != consent_transactions_.end();
}

} // namespace rtc::ice
