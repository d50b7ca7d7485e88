// The ICE procedures of two sessions on a simulated network and clock: connection
// in every role and signalling order, role conflicts, peer-reflexive discovery,
// failure and loss of consent, and checks that must not be trusted.
#include "sim_network.h"

#include "rtc/core/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string_view>

namespace rtc::ice {
namespace {

using testing::connected;
using testing::SimNetwork;
using testing::SimPeer;

enum class Signalling {
    AllAtOnce,
    Trickled,
    OnlyToB,
    OnlyToA
};

struct ConnectCase {
    const char *name;
    bool a_controlling, b_controlling;
    uint64_t a_tie, b_tie;
    Signalling signalling;
};

void PrintTo(const ConnectCase &c, std::ostream *os)
{
    *os << c.name;
}

class SessionConnect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(SessionConnect, BothSidesSelectTheSamePathAndCarryData)
{
    const auto &c = GetParam();
    SimNetwork net;
    SimPeer &a = net.add("a", "127.0.0.1", 1000, c.a_tie);
    SimPeer &b = net.add("b", "127.0.0.1", 2000, c.b_tie);
    a.session.set_controlling(c.a_controlling);
    b.session.set_controlling(c.b_controlling);

    if (c.signalling == Signalling::Trickled) {
        // Credentials first, candidates later, one side well after the other.
        net.gather(a);
        net.exchange_credentials(a, b);
        net.exchange_candidates(a, b);
        net.advance(std::chrono::milliseconds(300));
        net.gather(b);
        net.exchange_candidates(b, a);
    } else {
        net.gather(a);
        net.gather(b);
        net.exchange_credentials(a, b);
        if (c.signalling != Signalling::OnlyToA)
            net.exchange_candidates(a, b);
        if (c.signalling != Signalling::OnlyToB)
            net.exchange_candidates(b, a);
    }
    ASSERT_TRUE(net.run_until([&] { return connected(a) && connected(b); }, std::chrono::seconds(5)));

    // Exactly one side ends up controlling, and ties go to the larger tie-breaker.
    EXPECT_NE(a.session.controlling(), b.session.controlling());
    if (c.a_controlling == c.b_controlling) {
        EXPECT_EQ(a.session.controlling(), c.a_tie > c.b_tie);
    }

    auto a_pair = a.session.selected_pair();
    auto b_pair = b.session.selected_pair();
    ASSERT_TRUE(a_pair && b_pair);
    EXPECT_EQ(a_pair->second.address, b.address);
    EXPECT_EQ(b_pair->second.address, a.address);

    const uint8_t hello[] = {23, 1, 2, 3}; // a DTLS application-data first byte
    ASSERT_TRUE(a.session.send(net.now(), hello, sizeof hello));
    ASSERT_TRUE(b.session.send(net.now(), hello, sizeof hello));
    ASSERT_TRUE(net.run_until([&] { return !a.received.empty() && !b.received.empty(); }, std::chrono::seconds(1)));
    EXPECT_EQ(a.received[0], std::vector<uint8_t>(hello, hello + 4));
    EXPECT_EQ(b.received[0], std::vector<uint8_t>(hello, hello + 4));

    // Each side reported checking before connected, and nothing after.
    ASSERT_GE(a.states.size(), 2u);
    EXPECT_EQ(a.states.back(), AgentState::Connected);
    EXPECT_EQ(a.states[a.states.size() - 2], AgentState::Checking);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionConnect,
    ::testing::Values(ConnectCase{"AControlling", true, false, 1, 2, Signalling::AllAtOnce},
                      ConnectCase{"BControlling", false, true, 1, 2, Signalling::AllAtOnce},
                      ConnectCase{"TrickledAControlling", true, false, 5, 6, Signalling::Trickled},
                      ConnectCase{"TrickledBControlling", false, true, 5, 6, Signalling::Trickled},
                      // Role conflicts: both claim the same role; the larger tie-breaker controls.
                      ConnectCase{"BothControllingAWins", true, true, 9, 3, Signalling::AllAtOnce},
                      ConnectCase{"BothControllingBWins", true, true, 3, 9, Signalling::AllAtOnce},
                      ConnectCase{"BothControlledAWins", false, false, 9, 3, Signalling::AllAtOnce},
                      ConnectCase{"BothControlledBWins", false, false, 3, 9, Signalling::AllAtOnce},
                      // One side announces nothing usable: the other learns it from its checks.
                      ConnectCase{"PeerReflexiveAtControlled", true, false, 1, 2, Signalling::OnlyToB},
                      ConnectCase{"PeerReflexiveAtControlling", true, false, 1, 2, Signalling::OnlyToA},
                      ConnectCase{"PeerReflexiveWithConflict", true, true, 1, 2, Signalling::OnlyToB}),
    [](const auto &info) { return std::string(info.param.name); });

// Two peers on one simulated network.
struct Pair {
    SimNetwork net;
    SimPeer &a = net.add("a", "127.0.0.1", 1000, 1);
    SimPeer &b = net.add("b", "127.0.0.1", 2000, 2);

    // a controls; both gather and learn each other's credentials and candidates.
    void signal()
    {
        a.session.set_controlling(true);
        net.gather(a);
        net.gather(b);
        net.exchange_credentials(a, b);
        net.exchange_candidates(a, b);
        net.exchange_candidates(b, a);
    }

    void connect()
    {
        signal();
        ASSERT_TRUE(net.run_until([&] { return connected(a) && connected(b); }, std::chrono::seconds(5)));
    }
};

// A pair that has carried a check each way may carry data before the controlling side's
// nomination has come back (RFC 8445 section 12.1): the controlled side's first flight
// need not wait for it.
TEST(SessionWritable, APairCheckedBothWaysCarriesDataBeforeTheNomination)
{
    Pair p;
    p.signal();
    ASSERT_TRUE(p.net.run_until([&] { return p.b.writable; }, std::chrono::seconds(5)));
    EXPECT_FALSE(connected(p.b));
    const uint8_t hello[] = {22, 1, 2, 3}; // a DTLS handshake first byte
    ASSERT_TRUE(p.b.session.send(p.net.now(), hello, sizeof hello));
    ASSERT_TRUE(p.net.run_until([&] { return !p.a.received.empty(); }, std::chrono::seconds(1)));
    EXPECT_EQ(p.a.received[0], std::vector<uint8_t>(hello, hello + 4));
    ASSERT_TRUE(p.net.run_until([&] { return connected(p.a) && connected(p.b); }, std::chrono::seconds(5)));
    EXPECT_TRUE(p.a.writable);
}

TEST(SessionConsent, PeerThatStopsAnsweringIsLostInBoundedTime)
{
    Pair p;
    p.connect();
    // Consent keeps the path alive well past the time-out while the peer answers.
    p.net.advance(consent_timeout * 2);
    EXPECT_TRUE(connected(p.a));

    const Address b_address = p.b.address;
    p.net.set_filter([&](const Address &from, const Address &, const auto &) { return !(from == b_address); });
    TimePoint vanished = p.net.now();
    ASSERT_TRUE(p.net.run_until([&] { return p.a.session.state() == AgentState::Disconnected; }, consent_timeout));
    Duration to_disconnected = p.net.now() - vanished;
    ASSERT_TRUE(p.net.run_until([&] { return p.a.session.state() == AgentState::Failed; }, consent_timeout));
    Duration to_failed = p.net.now() - vanished;

    // The last answer came at most one consent interval (+20 %) before the peer vanished.
    EXPECT_GE(to_disconnected, consent_disconnected_after - consent_interval * 6 / 5);
    EXPECT_LE(to_disconnected, consent_disconnected_after);
    EXPECT_LE(to_failed, consent_timeout);
    EXPECT_GT(to_failed, to_disconnected);
    EXPECT_FALSE(p.a.session.send(p.net.now(), reinterpret_cast<const uint8_t *>("x"), 1));
}

TEST(SessionConsent, AnswersAgainReconnect)
{
    Pair p;
    p.connect();
    bool silent = true;
    const Address b_address = p.b.address;
    p.net.set_filter(
        [&](const Address &from, const Address &, const auto &) { return !(silent && from == b_address); });
    ASSERT_TRUE(p.net.run_until([&] { return p.a.session.state() == AgentState::Disconnected; }, consent_timeout));
    silent = false;
    ASSERT_TRUE(p.net.run_until([&] { return connected(p.a); }, consent_interval * 2));
}

TEST(SessionConsent, AFewAnswersLostInARowDoNotDisconnect)
{
    Pair p;
    p.connect();
    p.net.advance(std::chrono::seconds(1)); // the checks are over; what follows answers consent
    // Three answers in a row lost, a burst that 10 % loss each way brings every
    // few minutes: the peer is still there, and the path must stay up.
    constexpr int lost_answers = 3;
    int dropped = 0;
    const Address b_address = p.b.address;
    p.net.set_filter([&](const Address &from, const Address &, const std::vector<uint8_t> &bytes) {
        const bool success_response = bytes.size() >= 2 && bytes[0] == 0x01 && bytes[1] == 0x01;
        if (from == b_address && success_response && dropped < lost_answers) {
            ++dropped;
            return false;
        }
        return true;
    });
    ASSERT_FALSE(p.net.run_until([&] { return !connected(p.a); }, consent_timeout * 2));
    EXPECT_EQ(dropped, lost_answers);
    EXPECT_EQ(p.a.states.back(), AgentState::Connected);
}

TEST(SessionConsent, APeerSendingThroughLossStaysUpAndIsLostSoonOnceItStops)
{
    Pair p;
    p.connect();
    std::mt19937 random(20261214);
    std::bernoulli_distribution lost(0.1);
    bool vanished = false;
    const Address b_address = p.b.address;
    p.net.set_filter([&](const Address &from, const Address &, const auto &) {
        return !(vanished && from == b_address) && !lost(random);
    });
    // A minute of a game peer's traffic, 30 packets a second, one in ten lost each way.
    const uint8_t input[] = {23, 0};
    for (int tick = 0; tick < 30 * 60; ++tick) {
        p.b.session.send(p.net.now(), input, sizeof input);
        p.net.advance(std::chrono::milliseconds(33));
        ASSERT_TRUE(connected(p.a)) << "at tick " << tick;
    }
    // Killed without closing: its place must be known free within seconds.
    vanished = true;
    TimePoint at = p.net.now();
    ASSERT_TRUE(p.net.run_until([&] { return p.a.session.state() == AgentState::Disconnected; }, consent_timeout));
    EXPECT_LE(p.net.now() - at, std::chrono::seconds(7));
}

TEST(SessionConsent, AnIdlePeerStaysUpThroughLoss)
{
    Pair p;
    p.connect();
    std::mt19937 random(7);
    std::bernoulli_distribution lost(0.1);
    p.net.set_filter([&](const Address &, const Address &, const auto &) { return !lost(random); });
    ASSERT_FALSE(p.net.run_until([&] { return !connected(p.a) || !connected(p.b); }, std::chrono::minutes(10)));
}

TEST(SessionFailure, UnreachableCandidatesFailOnceBothSidesAreDone)
{
    Pair p;
    p.a.session.set_controlling(true);
    p.net.gather(p.a);
    p.net.gather(p.b);
    p.net.exchange_credentials(p.a, p.b);
    p.net.exchange_candidates(p.b, p.a);
    p.net.set_filter([](const auto &, const auto &, const auto &) { return false; }); // nothing gets through
    p.a.session.set_remote_gathering_done(p.net.now());
    TimePoint start = p.net.now();
    ASSERT_TRUE(p.net.run_until([&] { return p.a.session.state() == AgentState::Failed; }, checking_timeout));
    // Gave up when the retransmissions ran out, not at the overall time-out.
    EXPECT_LT(p.net.now() - start, std::chrono::seconds(12));
    EXPECT_EQ(p.a.states.back(), AgentState::Failed);
}

TEST(SessionFailure, NoCandidatesAtAllFailsAtTheTimeOut)
{
    // The remote side never sends candidates nor their end: the overall limit applies.
    Pair p;
    p.net.gather(p.a);
    p.net.exchange_credentials(p.a, p.b);
    EXPECT_FALSE(p.net.run_until([&] { return p.a.session.state() == AgentState::Failed; }, checking_timeout - 1s));
    EXPECT_TRUE(p.net.run_until([&] { return p.a.session.state() == AgentState::Failed; }, 2s));
}

TEST(SessionSecurity, ChecksWithAWrongPasswordAreIgnored)
{
    Pair p;
    p.a.session.set_controlling(true);
    p.net.gather(p.a);
    p.net.gather(p.b);
    // b signs its checks with a wrong password for a, and a knows no candidate of b:
    // the checks are the only way a could learn about b.
    p.a.session.set_remote_credentials(p.net.now(), p.b.session.local_ufrag(), p.b.session.local_pwd());
    p.b.session.set_remote_credentials(p.net.now(), p.a.session.local_ufrag(), "not-the-password-of-a");
    p.net.exchange_candidates(p.a, p.b);
    EXPECT_FALSE(p.net.run_until([&] { return connected(p.a) || connected(p.b); }, std::chrono::seconds(3)));
    EXPECT_FALSE(p.a.session.has_remote_address(p.b.address)); // no peer-reflexive candidate from a forged check
    EXPECT_FALSE(p.a.session.owns_transaction(TransactionId{}));
}

TEST(SessionSecurity, DataFromUnknownAddressesIsDropped)
{
    Pair p;
    p.connect();
    Delivery delivery;
    const uint8_t dtls[] = {22, 254, 253, 0};
    p.a.session.on_datagram(p.net.now(), p.a.fd, *Address::parse("127.0.0.1", 4444), dtls, sizeof dtls, delivery);
    EXPECT_EQ(delivery.data, nullptr);
    p.a.session.on_datagram(p.net.now(), p.a.fd, p.b.address, dtls, sizeof dtls, delivery);
    EXPECT_EQ(delivery.size, sizeof dtls);
}

TEST(SessionCandidates, BrowserStyleCandidatesAreCappedAndDeduplicated)
{
    SimNetwork net;
    SimPeer &a = net.add("a", "127.0.0.1", 1000, 1);
    net.gather(a);
    ASSERT_EQ(a.candidates.size(), 1u);
    EXPECT_TRUE(a.gathering_done);
    auto line = *parse_candidate("candidate:1 1 udp 2130706431 127.0.0.1 3000 typ host");
    EXPECT_TRUE(a.session.add_remote_candidate(net.now(), line));
    EXPECT_TRUE(a.session.add_remote_candidate(net.now(), line)); // same address again: one entry
    line.component = 2;
    EXPECT_FALSE(a.session.add_remote_candidate(net.now(), line)); // RTCP component: not ours
    size_t accepted = 1;
    for (uint16_t port = 3001; port < 3001 + 2 * max_remote_candidates; ++port) {
        auto more = *parse_candidate("candidate:1 1 udp 2130706431 127.0.0.1 " + std::to_string(port) + " typ host");
        accepted += a.session.add_remote_candidate(net.now(), more) ? 1 : 0;
    }
    EXPECT_EQ(accepted, max_remote_candidates);

    // A flood of ignored candidates leaves a few warnings, not one a candidate.
    static std::atomic<int> warnings{0};
    rtc::log::init(RTC_LOG_WARNING, [](rtcLogLevel, const char *message) {
        if (std::string_view(message).find("too many remote candidates") != std::string_view::npos)
            ++warnings;
    });
    for (uint16_t port = 10000; port < 30000; ++port) {
        auto more = *parse_candidate("candidate:1 1 udp 2130706431 127.0.0.1 " + std::to_string(port) + " typ host");
        a.session.add_remote_candidate(net.now(), more);
    }
    rtc::log::init(RTC_LOG_NONE, nullptr);
    EXPECT_GE(warnings.load(), 1);
    EXPECT_LE(warnings.load(), 10); // one a second
}

} // namespace
} // namespace rtc::ice
