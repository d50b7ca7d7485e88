// The ICE procedures of one agent (RFC 8445 with trickle, RFC 8838, and consent
// freshness, RFC 7675) as a plain state machine: sockets are file descriptors that
// the caller owns, time is passed in, and everything the session wants sent or told
// is collected in its output until the caller takes it. Not thread-safe: the agent
// that owns it serialises every call.
#pragma once

#include "rtc/ice/agent_state.h"
#include "rtc/ice/candidate.h"
#include "rtc/ice/stun.h"
#include "rtc/ice/transaction.h"
#include "rtc/ice/turn_client.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace rtc::ice {

using namespace std::chrono_literals;

// RFC 8445 section 14.2: one new check per Ta.
constexpr Duration check_pacing = 50ms;
// RFC 8445 section 14.3 asks for an RTO of at least 500 ms; the doubling is capped
// so a dead pair is given up after about 9.5 s instead of 39.5 s.
constexpr RetransmitPolicy check_policy{500ms, 1600ms, 7};
constexpr RetransmitPolicy server_query_policy{500ms, 1600ms, 7};
// After the first valid pair, the controlling side waits this long for a better
// pair still being checked before it nominates.
constexpr Duration nomination_delay = 500ms;
// Without a selected pair this long after checks began, the agent fails (the
// remote side may never signal the end of its candidates).
constexpr Duration checking_timeout = 30s;
// RFC 7675: consent is refreshed every 5 s (+-20 %) and expires after 30 s.
constexpr Duration consent_interval = 5s;
constexpr Duration consent_timeout = 30s;
// Each request goes out once (RFC 7675 section 5.1), so a request still unanswered
// after this is followed by a fresh one; a path that has carried nothing from the
// peer for this long is probed at the same pace. An idle live peer then answers
// every second, and a few answers lost in a row do not read as a lost peer.
constexpr Duration consent_retry_interval = 1s;
// Nothing from the peer (a consent answer or any datagram on the selected pair) for
// this long reports the path disconnected, so that a peer that vanished frees its
// place soon. A game peer sends many packets a second; an idle one is probed each
// second, and six answers lost in a row are rare even at 10 % loss each way.
constexpr Duration consent_disconnected_after = 7s;
// Answers count for requests sent within the consent time-out (RFC 7675 section
// 5.1), at most one a retry interval.
constexpr size_t max_consent_transactions = 32;
// RFC 8445 section 6.1.2.5: limit the checklist (the candidate limit is in candidate.h).
constexpr size_t max_pairs = 100;

struct HostSocket {
    int fd = -1;
    std::vector<Address> addresses; // the host addresses served by this socket, with its port
};

struct TurnTarget {
    int fd = -1; // a socket of the server's family used for this server only
    Address server;
    std::string username, password;
};

struct Outgoing {
    int fd;
    Address to;
    std::vector<uint8_t> bytes;
};

struct SessionEvent {
    enum class Kind : uint8_t {
        Candidate,
        GatheringDone,
        State,
        Writable // a pair works both ways: data may go before selection (RFC 8445 section 12.1)
    } kind;
    std::string candidate;
    AgentState state = AgentState::New;
};

struct SessionOutput {
    std::vector<Outgoing> datagrams;
    std::vector<SessionEvent> events;
};

// Application data found in a datagram: points into the caller's buffer, or into
// `storage` when it came unwrapped from a TURN Data indication.
struct Delivery {
    const uint8_t *data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> storage;
};

class Session {
public:
    Session(std::string local_ufrag, std::string local_pwd, uint64_t tie_breaker);

    const std::string &local_ufrag() const { return local_ufrag_; }
    const std::string &local_pwd() const { return local_pwd_; }
    bool controlling() const { return controlling_; }
    AgentState state() const { return state_; }

    void set_controlling(bool controlling);
    void set_remote_credentials(TimePoint now, const std::string &ufrag, const std::string &pwd);
    void start_gathering(TimePoint now, std::vector<HostSocket> hosts, const std::vector<Address> &stun_servers,
                         std::vector<TurnTarget> turn_servers);
    bool add_remote_candidate(TimePoint now, const Candidate &candidate);
    void set_remote_gathering_done(TimePoint now);

    void on_datagram(TimePoint now, int fd, const Address &from, const uint8_t *data, size_t size, Delivery &delivery);
    bool send(TimePoint now, const uint8_t *data, size_t size);
    void tick(TimePoint now);
    std::optional<TimePoint> deadline() const;
    void close();

    // For routing a shared socket's STUN responses to the session that asked.
    bool owns_transaction(const TransactionId &id) const;
    bool has_remote_address(const Address &address) const;
    std::optional<std::pair<Candidate, Candidate>> selected_pair() const;

    SessionOutput take_output();

private:
    enum class PairState : uint8_t {
        Frozen,
        Waiting,
        InProgress,
        Succeeded,
        Failed
    };

    struct Path {
        int fd = -1;
        int turn = -1; // index into turns_ when the datagram went through a relay
        bool operator==(const Path &) const = default;
    };
    struct LocalCandidate {
        Candidate candidate;
        Path path;
    };
    struct Pair {
        size_t local = 0, remote = 0;
        uint64_t priority = 0;
        PairState state = PairState::Frozen;
        bool queued = false;              // in the triggered-check queue
        bool nominate_next = false;       // the next check carries USE-CANDIDATE
        bool nominate_on_success = false; // controlled: nominated before it was valid
        bool nominated = false;
        bool answered = false; // we answered a check of the peer's on it
        bool checking = false; // a check transaction is running
        bool check_nominates = false;
        bool check_as_controlling = false;
        TransactionId transaction{};
        std::vector<uint8_t> request;
        Retransmitter timer;
    };
    struct ServerQuery { // server-reflexive gathering
        Path path;
        Address server, base;
        TransactionId transaction{};
        std::vector<uint8_t> request;
        Retransmitter timer;
    };
    struct Turn {
        TurnTarget target;
        TurnClient client;
        bool finished = false;
    };

    // session.cpp: candidates, pairs, state
    void set_state(AgentState state);
    void add_local(TimePoint now, Candidate candidate, Path path);
    void emit_candidate(const Candidate &candidate);
    std::optional<size_t> add_pair(TimePoint now, size_t local, size_t remote);
    void recompute_priorities();
    std::string pair_foundation(const Pair &pair) const;
    void update_state(TimePoint now);
    void report_writable();
    void check_gathering_done();
    void after_turn_input(TimePoint now, size_t turn);
    std::optional<size_t> find_remote(const Address &address) const;
    std::optional<size_t> local_for(const Path &path, const Address &from) const;
    std::optional<size_t> find_pair(const Path &path, size_t remote) const;
    void send_via(TimePoint now, const Path &path, const Address &to, std::vector<uint8_t> bytes);
    uint32_t peer_reflexive_priority(size_t local) const;

    // session_checks.cpp: connectivity checks, nomination, consent
    void run_checks(TimePoint now);
    std::optional<size_t> next_ordinary_check() const;
    void send_check(TimePoint now, size_t pair);
    std::vector<uint8_t> binding_request(const TransactionId &id, uint32_t priority, bool use_candidate) const;
    void on_stun(TimePoint now, const Path &path, const Address &from, const uint8_t *data, size_t size);
    void on_request(TimePoint now, const Path &path, const Address &from, const uint8_t *data, size_t size,
                    const StunMessage &request);
    void on_check_response(TimePoint now, size_t pair, const Path &path, const Address &from,
                           const StunMessage &response);
    void on_query_response(size_t query, const StunMessage &response);
    void respond(TimePoint now, const Path &path, const Address &from, const StunMessage &request, uint16_t error_code,
                 std::vector<uint16_t> unknown = {});
    void enqueue_triggered(size_t pair, bool front);
    void nominate_if_ready(TimePoint now);
    void select_nominated(TimePoint now);
    void run_consent(TimePoint now);
    void on_consent(TimePoint now);
    void heard_from(TimePoint now, const Address &from);
    TimePoint consent_due() const;
    void switch_role(bool controlling);

    std::string local_ufrag_, local_pwd_;
    std::string remote_ufrag_, remote_pwd_;
    uint64_t tie_breaker_;
    bool controlling_ = false;
    AgentState state_ = AgentState::New;

    bool gathering_started_ = false;
    bool gathering_done_ = false;
    bool writable_reported_ = false;
    bool remote_gathering_done_ = false;
    std::vector<HostSocket> hosts_;
    std::vector<LocalCandidate> locals_;
    std::vector<Candidate> remotes_;
    std::vector<Pair> pairs_;
    std::deque<size_t> triggered_;
    std::vector<ServerQuery> queries_;
    std::vector<Turn> turns_;
    size_t peer_reflexive_count_ = 0;

    TimePoint next_check_{};
    std::optional<TimePoint> checking_since_;
    std::optional<TimePoint> first_valid_at_;
    std::optional<TimePoint> nomination_due_; // waiting for better pairs until then
    std::optional<size_t> selected_;

    TimePoint consent_next_{};
    TimePoint last_consent_{};
    TimePoint last_heard_{}; // a consent answer or a datagram on the selected pair
    TimePoint last_consent_request_{};
    std::deque<TransactionId> consent_transactions_;

    SessionOutput out_;
};

} // namespace rtc::ice
