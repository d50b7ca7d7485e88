// Session: candidates, the checklist and the agent's state. The checks themselves
// are in session_checks.cpp.
#include "rtc/ice/session.h"

#include "rtc/core/log.h"

#include <algorithm>

namespace rtc::ice {

Session::Session(std::string local_ufrag, std::string local_pwd, uint64_t tie_breaker)
    : local_ufrag_(std::move(local_ufrag)), local_pwd_(std::move(local_pwd)), tie_breaker_(tie_breaker)
{}

void Session::set_state(AgentState state)
{
    if (state == state_)
        return;
    RTC_LOG_DEBUG("ICE %s: %s -> %s", local_ufrag_.c_str(), agent_state_name(state_), agent_state_name(state));
    state_ = state;
    SessionEvent event{SessionEvent::Kind::State, {}, state};
    out_.events.push_back(std::move(event));
}

void Session::set_controlling(bool controlling)
{
    if (controlling == controlling_)
        return;
    controlling_ = controlling;
    recompute_priorities();
}

void Session::set_remote_credentials(TimePoint now, const std::string &ufrag, const std::string &pwd)
{
    remote_ufrag_ = ufrag;
    remote_pwd_ = pwd;
    update_state(now);
    run_checks(now);
}

void Session::start_gathering(TimePoint now, std::vector<HostSocket> hosts, const std::vector<Address> &stun_servers,
                              std::vector<TurnTarget> turn_servers)
{
    if (gathering_started_ || state_ == AgentState::Closed)
        return;
    gathering_started_ = true;
    set_state(AgentState::Gathering);
    hosts_ = std::move(hosts);

    // RFC 8445 section 5.1.2.1: host candidates rank in the order given, 2 apart.
    uint32_t order = 0;
    for (const auto &host : hosts_) {
        for (const auto &address : host.addresses) {
            Candidate candidate;
            candidate.type = CandidateType::Host;
            candidate.address = address;
            candidate.priority = candidate_priority(CandidateType::Host, 65535 - 2 * order++, 1);
            candidate.foundation = candidate_foundation(CandidateType::Host, address, nullptr);
            add_local(now, candidate, Path{host.fd, -1});
        }
    }

    // RFC 8445 section 5.1.1.2: one Binding request per base and server.
    for (const auto &server : stun_servers) {
        for (const auto &host : hosts_) {
            auto base = std::find_if(host.addresses.begin(), host.addresses.end(),
                                     [&](const Address &a) { return a.family == server.family && !a.is_loopback(); });
            if (base == host.addresses.end())
                continue;
            ServerQuery query{Path{host.fd, -1}, server, *base, random_transaction_id(), {}, {}};
            StunMessage request;
            request.transaction_id = query.transaction;
            query.request = stun_encode(request, {}, true);
            query.timer.start(now, server_query_policy);
            send_via(now, query.path, server, query.request);
            queries_.push_back(std::move(query));
        }
    }

    for (auto &target : turn_servers) {
        Turn turn{target, TurnClient(target.server, target.username, target.password), false};
        turns_.push_back(std::move(turn));
        TurnClient::Outbox outbox;
        turns_.back().client.start(now, outbox);
        for (auto &bytes : outbox)
            out_.datagrams.push_back({target.fd, target.server, std::move(bytes)});
    }

    check_gathering_done();
    update_state(now);
    run_checks(now);
}

void Session::emit_candidate(const Candidate &candidate)
{
    RTC_LOG_DEBUG("ICE %s: local candidate %s", local_ufrag_.c_str(), format_candidate(candidate).c_str());
    SessionEvent event{SessionEvent::Kind::Candidate, format_candidate(candidate), state_};
    out_.events.push_back(std::move(event));
}

void Session::add_local(TimePoint now, Candidate candidate, Path path)
{
    emit_candidate(candidate);
    locals_.push_back({std::move(candidate), path});
    for (size_t remote = 0; remote < remotes_.size(); ++remote)
        add_pair(now, locals_.size() - 1, remote);
}

bool Session::add_remote_candidate(TimePoint now, const Candidate &candidate)
{
    if (state_ == AgentState::Closed || state_ == AgentState::Failed)
        return false;
    if (candidate.component != 1)
        return false; // data channels use one component
    if (auto known = find_remote(candidate.address)) {
        // RFC 8838 section 11: a signalled candidate replaces the peer-reflexive one
        // learnt from a check, keeping its pairs.
        auto &existing = remotes_[*known];
        if (existing.type == CandidateType::PeerReflexive && candidate.type != CandidateType::PeerReflexive) {
            existing = candidate;
            recompute_priorities();
        }
        return true;
    }
    if (remotes_.size() >= max_remote_candidates) {
        RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "ICE %s: too many remote candidates, ignoring %s", local_ufrag_.c_str(),
                             candidate.address.to_string().c_str());
        return false;
    }
    remotes_.push_back(candidate);
    for (size_t local = 0; local < locals_.size(); ++local)
        add_pair(now, local, remotes_.size() - 1);
    update_state(now);
    run_checks(now);
    return true;
}

void Session::set_remote_gathering_done(TimePoint now)
{
    remote_gathering_done_ = true;
    update_state(now);
}

std::string Session::pair_foundation(const Pair &pair) const
{
    return locals_[pair.local].candidate.foundation + "/" + remotes_[pair.remote].foundation;
}

std::optional<size_t> Session::add_pair(TimePoint now, size_t local, size_t remote)
{
    const auto &l = locals_[local];
    const auto &r = remotes_[remote];
    bool relayed = l.path.turn >= 0;
    if (l.candidate.address.family != r.address.family || r.address.is_link_local() || r.address.port == 0)
        return std::nullopt;
    // A loopback socket reaches only loopback peers, and the other way round.
    if (!relayed && l.candidate.address.is_loopback() != r.address.is_loopback())
        return std::nullopt;
    // RFC 8445 section 6.1.2.4: pairs with the same base and remote are redundant;
    // several host addresses on one socket send alike.
    if (find_pair(l.path, remote))
        return std::nullopt;
    if (pairs_.size() >= max_pairs)
        return std::nullopt;
    Pair pair;
    pair.local = local;
    pair.remote = remote;
    // RFC 8445 section 6.1.2.6: one pair per foundation starts Waiting, the others Frozen.
    std::string foundation = pair_foundation(pair);
    bool active = std::any_of(pairs_.begin(), pairs_.end(), [&](const Pair &p) {
        return (p.state == PairState::Waiting || p.state == PairState::InProgress) && pair_foundation(p) == foundation;
    });
    pair.state = active ? PairState::Frozen : PairState::Waiting;
    pairs_.push_back(pair);
    recompute_priorities();
    if (relayed) {
        // Ask now, so the peer's checks to our relayed address are let through.
        TurnClient::Outbox outbox;
        auto &turn = turns_[static_cast<size_t>(l.path.turn)];
        turn.client.permit(now, r.address, outbox);
        for (auto &bytes : outbox)
            out_.datagrams.push_back({turn.target.fd, turn.target.server, std::move(bytes)});
    }
    return pairs_.size() - 1;
}

void Session::recompute_priorities()
{
    for (auto &pair : pairs_) {
        uint32_t local = locals_[pair.local].candidate.priority;
        uint32_t remote = remotes_[pair.remote].priority;
        pair.priority = controlling_ ? pair_priority(local, remote) : pair_priority(remote, local);
    }
}

uint32_t Session::peer_reflexive_priority(size_t local) const
{
    // RFC 8445 section 7.1.1: the PRIORITY of a check is what a peer-reflexive
    // candidate from it would get, with the local candidate's local preference.
    uint32_t local_preference = (locals_[local].candidate.priority >> 8) & 0xFFFF;
    return candidate_priority(CandidateType::PeerReflexive, local_preference, 1);
}

std::optional<size_t> Session::find_remote(const Address &address) const
{
    for (size_t i = 0; i < remotes_.size(); ++i)
        if (remotes_[i].address == address)
            return i;
    return std::nullopt;
}

bool Session::has_remote_address(const Address &address) const
{
    return find_remote(address).has_value();
}

std::optional<size_t> Session::find_pair(const Path &path, size_t remote) const
{
    for (size_t i = 0; i < pairs_.size(); ++i)
        if (pairs_[i].remote == remote && locals_[pairs_[i].local].path == path)
            return i;
    return std::nullopt;
}

std::optional<size_t> Session::local_for(const Path &path, const Address &from) const
{
    std::optional<size_t> fallback;
    for (size_t i = 0; i < locals_.size(); ++i) {
        const auto &l = locals_[i];
        if (!(l.path == path) || l.candidate.address.family != from.family)
            continue;
        if (path.turn >= 0 || l.candidate.address.is_loopback() == from.is_loopback())
            return i;
        if (!fallback)
            fallback = i;
    }
    return fallback;
}

void Session::send_via(TimePoint now, const Path &path, const Address &to, std::vector<uint8_t> bytes)
{
    if (path.turn < 0) {
        out_.datagrams.push_back({path.fd, to, std::move(bytes)});
        return;
    }
    auto &turn = turns_[static_cast<size_t>(path.turn)];
    TurnClient::Outbox outbox;
    turn.client.send_to_peer(now, to, bytes.data(), bytes.size(), outbox);
    for (auto &datagram : outbox)
        out_.datagrams.push_back({turn.target.fd, turn.target.server, std::move(datagram)});
}

void Session::after_turn_input(TimePoint now, size_t index)
{
    auto &turn = turns_[index];
    if (turn.finished)
        return;
    if (turn.client.state() == TurnClient::State::Allocated) {
        turn.finished = true;
        Candidate candidate;
        candidate.type = CandidateType::Relayed;
        candidate.address = *turn.client.relayed();
        candidate.related = turn.client.mapped();
        candidate.priority = candidate_priority(CandidateType::Relayed, 65535, 1);
        candidate.foundation = candidate_foundation(CandidateType::Relayed, candidate.address, &turn.target.server);
        add_local(now, candidate, Path{turn.target.fd, static_cast<int>(index)});
        check_gathering_done();
        run_checks(now);
    } else if (turn.client.state() == TurnClient::State::Failed) {
        turn.finished = true;
        check_gathering_done();
        update_state(now);
    }
}

void Session::check_gathering_done()
{
    if (gathering_done_ || !gathering_started_ || !queries_.empty())
        return;
    for (const auto &turn : turns_)
        if (!turn.finished)
            return;
    gathering_done_ = true;
    out_.events.push_back({SessionEvent::Kind::GatheringDone, {}, state_});
}

// Once a pair has carried a check each way, the peer has the answer to its own check
// before anything we send next on it, so it can answer on that pair at once. Data may
// start there instead of waiting for the nomination's round trip.
void Session::report_writable()
{
    if (writable_reported_ || state_ == AgentState::Failed || state_ == AgentState::Closed)
        return;
    if (std::none_of(pairs_.begin(), pairs_.end(),
                     [](const Pair &p) { return p.state == PairState::Succeeded && p.answered; }))
        return;
    writable_reported_ = true;
    out_.events.push_back({SessionEvent::Kind::Writable, {}, state_});
}

void Session::update_state(TimePoint now)
{
    if (state_ == AgentState::Failed || state_ == AgentState::Closed || selected_)
        return;
    if (gathering_started_ && !remote_pwd_.empty() && !checking_since_) {
        checking_since_ = now;
        set_state(AgentState::Checking);
    }
    if (state_ != AgentState::Checking)
        return;
    bool alive = std::any_of(pairs_.begin(), pairs_.end(), [](const Pair &p) { return p.state != PairState::Failed; });
    if (!alive && remote_gathering_done_ && gathering_done_) {
        RTC_LOG_INFO("ICE %s: every candidate pair failed", local_ufrag_.c_str());
        set_state(AgentState::Failed);
    } else if (now - *checking_since_ >= checking_timeout) {
        RTC_LOG_INFO("ICE %s: no working pair found in time", local_ufrag_.c_str());
        set_state(AgentState::Failed);
    }
}

void Session::on_datagram(TimePoint now, int fd, const Address &from, const uint8_t *data, size_t size,
                          Delivery &delivery)
{
    if (state_ == AgentState::Closed)
        return;
    for (size_t i = 0; i < turns_.size(); ++i) {
        auto &turn = turns_[i];
        if (turn.target.fd != fd || !(turn.client.server() == from))
            continue;
        Address peer;
        std::vector<uint8_t> payload;
        TurnClient::Outbox outbox;
        bool unwrapped = turn.client.on_datagram(now, data, size, peer, payload, outbox);
        for (auto &bytes : outbox)
            out_.datagrams.push_back({turn.target.fd, turn.target.server, std::move(bytes)});
        after_turn_input(now, i);
        if (!unwrapped)
            return;
        Path path{fd, static_cast<int>(i)};
        if (looks_like_stun(payload.data(), payload.size())) {
            on_stun(now, path, peer, payload.data(), payload.size());
        } else if (find_remote(peer)) {
            heard_from(now, peer);
            delivery.storage = std::move(payload);
            delivery.data = delivery.storage.data();
            delivery.size = delivery.storage.size();
        }
        return;
    }
    if (looks_like_stun(data, size)) {
        on_stun(now, Path{fd, -1}, from, data, size);
        return;
    }
    // Only peers we know (signalled or learnt from an authenticated check) get through.
    if (!find_remote(from)) {
        RTC_LOG_RATE_LIMITED(RTC_LOG_DEBUG, "ICE: datagram from unknown %s dropped", from.to_string().c_str());
        return;
    }
    heard_from(now, from);
    delivery.data = data;
    delivery.size = size;
}

bool Session::send(TimePoint now, const uint8_t *data, size_t size)
{
    if (state_ == AgentState::Failed || state_ == AgentState::Closed)
        return false;
    std::optional<size_t> pair = selected_;
    if (!pair) {
        // RFC 8445 section 12.1: before selection, data may use a valid pair.
        for (size_t i = 0; i < pairs_.size(); ++i)
            if (pairs_[i].state == PairState::Succeeded && (!pair || pairs_[i].priority > pairs_[*pair].priority))
                pair = i;
    }
    if (!pair)
        return false;
    const auto &p = pairs_[*pair];
    send_via(now, locals_[p.local].path, remotes_[p.remote].address, std::vector<uint8_t>(data, data + size));
    return true;
}

std::optional<std::pair<Candidate, Candidate>> Session::selected_pair() const
{
    if (!selected_)
        return std::nullopt;
    const auto &p = pairs_[*selected_];
    return std::make_pair(locals_[p.local].candidate, remotes_[p.remote]);
}

void Session::close()
{
    for (auto &turn : turns_) {
        TurnClient::Outbox outbox;
        turn.client.release(outbox);
        for (auto &bytes : outbox)
            out_.datagrams.push_back({turn.target.fd, turn.target.server, std::move(bytes)});
    }
    state_ = AgentState::Closed; // no event: nobody listens any more
}

SessionOutput Session::take_output()
{
    SessionOutput taken = std::move(out_);
    out_ = {};
    return taken;
}

} // namespace rtc::ice
