// Two of our agents on loopback: every signalling order, with and without the
// shared port, both roles and both address families; data both ways; closing.
#include "agent_peer.h"
#include "library_environment.h"

#include "rtc/core/loop.h"
#include "rtc/ice/interfaces.h"

#include <gtest/gtest.h>

#include <thread>

namespace rtc::ice {
namespace {

using namespace std::chrono_literals;
using testing::AgentPeer;

constexpr auto connect_limit = 10s; // loopback connects in milliseconds; this only bounds a failure

struct LoopbackCase {
    const char *name;
    const char *address;
    bool mux_a, mux_b;
    bool trickle;
    bool a_controlling;
};

void PrintTo(const LoopbackCase &c, std::ostream *os)
{
    *os << c.name;
}

class AgentLoopback : public ::testing::TestWithParam<LoopbackCase> {};

AgentConfig config_for(const char *address, bool mux)
{
    AgentConfig config;
    config.bind_address = address;
    config.udp_mux = mux;
    if (mux) {
        config.port_begin = testing::free_udp_port();
        config.port_end = config.port_begin;
    }
    return config;
}

TEST_P(AgentLoopback, ConnectsAndCarriesDatagrams)
{
    const auto &c = GetParam();
    AgentPeer a(config_for(c.address, c.mux_a));
    AgentPeer b(config_for(c.address, c.mux_b));
    a.agent->set_controlling(c.a_controlling);
    b.agent->set_controlling(!c.a_controlling);
    testing::exchange_credentials(a, b);
    if (c.trickle) {
        a.trickle_to(b);
        b.trickle_to(a);
        a.agent->gather();
        b.agent->gather();
    } else {
        a.agent->gather();
        b.agent->gather();
        ASSERT_TRUE(a.wait_gathered(connect_limit));
        ASSERT_TRUE(b.wait_gathered(connect_limit));
        for (const auto &line : a.candidates())
            EXPECT_TRUE(b.agent->add_remote_candidate(line)) << line;
        for (const auto &line : b.candidates())
            EXPECT_TRUE(a.agent->add_remote_candidate(line)) << line;
        a.agent->set_remote_gathering_done();
        b.agent->set_remote_gathering_done();
    }
    ASSERT_TRUE(a.wait_state(AgentState::Connected, connect_limit));
    ASSERT_TRUE(b.wait_state(AgentState::Connected, connect_limit));
    EXPECT_EQ(a.agent->state(), AgentState::Connected);

    // The first byte says DTLS (RFC 7983), so it is handed over, not parsed as STUN.
    const uint8_t ping[] = {22, 254, 253, 'p', 'i', 'n', 'g'};
    const uint8_t pong[] = {23, 254, 253, 'p', 'o', 'n', 'g'};
    ASSERT_TRUE(a.agent->send(ping, sizeof ping));
    ASSERT_TRUE(b.agent->send(pong, sizeof pong));
    ASSERT_TRUE(b.wait([](const AgentPeer &p) { return !p.received_.empty(); }, connect_limit));
    ASSERT_TRUE(a.wait([](const AgentPeer &p) { return !p.received_.empty(); }, connect_limit));
    EXPECT_EQ(b.received().front(), std::vector<uint8_t>(ping, ping + sizeof ping));
    EXPECT_EQ(a.received().front(), std::vector<uint8_t>(pong, pong + sizeof pong));

    // Checking came first, and nothing but connected after it.
    auto states = a.states();
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[states.size() - 2], AgentState::Checking);
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentLoopback,
                         ::testing::Values(LoopbackCase{"AllAtOnce", "127.0.0.1", false, false, false, true},
                                           LoopbackCase{"Trickled", "127.0.0.1", false, false, true, true},
                                           LoopbackCase{"TrickledOtherRole", "127.0.0.1", false, false, true, false},
                                           LoopbackCase{"MuxedAAllAtOnce", "127.0.0.1", true, false, false, true},
                                           LoopbackCase{"MuxedBTrickled", "127.0.0.1", false, true, true, true},
                                           LoopbackCase{"BothMuxedTrickled", "127.0.0.1", true, true, true, false},
                                           LoopbackCase{"IPv6Trickled", "::1", false, false, true, true},
                                           LoopbackCase{"IPv6MuxedAllAtOnce", "::1", true, false, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AgentRoles, ConflictIsResolved)
{
    // Both sides believe they are in charge: the tie-breakers settle it.
    AgentPeer a(config_for("127.0.0.1", false));
    AgentPeer b(config_for("127.0.0.1", false));
    a.agent->set_controlling(true);
    b.agent->set_controlling(true);
    testing::exchange_credentials(a, b);
    a.trickle_to(b);
    b.trickle_to(a);
    a.agent->gather();
    b.agent->gather();
    ASSERT_TRUE(a.wait_state(AgentState::Connected, connect_limit));
    ASSERT_TRUE(b.wait_state(AgentState::Connected, connect_limit));
}

TEST(AgentLifetime, NoCallbackAfterClose)
{
    AgentPeer a(config_for("127.0.0.1", false));
    AgentPeer b(config_for("127.0.0.1", false));
    testing::start_pair(a, b);
    ASSERT_TRUE(b.wait_state(AgentState::Connected, connect_limit));
    ASSERT_TRUE(a.wait_state(AgentState::Connected, connect_limit));

    b.agent->close();
    size_t seen = b.callback_count();
    EXPECT_EQ(b.agent->state(), AgentState::Closed);
    EXPECT_FALSE(b.agent->send(reinterpret_cast<const uint8_t *>("\x17x"), 2));
    const uint8_t data[] = {23, 1};
    for (int i = 0; i < 20; ++i)
        a.agent->send(data, sizeof data);
    // Let the loop run past those datagrams: a posted task runs after earlier reads.
    std::mutex m;
    std::condition_variable cv;
    bool flushed = false;
    loop::post([&] {
        std::lock_guard lock(m);
        flushed = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return flushed; }));
    EXPECT_EQ(b.callback_count(), seen);
}

TEST(AgentLifetime, CloseFromInsideACallback)
{
    AgentPeer b(config_for("127.0.0.1", false));
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    AgentCallbacks callbacks;
    std::shared_ptr<Agent> a;
    callbacks.on_candidate = [&](const std::string &) {
        a->close(); // must not deadlock on the loop thread
        std::lock_guard lock(m);
        closed = true;
        cv.notify_all();
    };
    a = Agent::create(config_for("127.0.0.1", false), callbacks);
    a->gather();
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return closed; }));
    EXPECT_EQ(a->state(), AgentState::Closed);
}

TEST(AgentLoss, PeerThatVanishesIsReportedDisconnected)
{
    AgentPeer a(config_for("127.0.0.1", false));
    auto b = std::make_unique<AgentPeer>(config_for("127.0.0.1", false));
    testing::start_pair(a, *b);
    ASSERT_TRUE(a.wait_state(AgentState::Connected, connect_limit));
    b.reset(); // closes its socket: a's consent checks go unanswered
    // Consent freshness notices within its bound (the failure at 30 s is covered
    // on the simulated clock).
    EXPECT_TRUE(a.wait_state(AgentState::Disconnected, 20s));
}

TEST(AgentCandidates, RefusesWhatItCannotUse)
{
    AgentPeer a(config_for("127.0.0.1", false));
    EXPECT_FALSE(a.agent->add_remote_candidate("candidate:1 1 UDP 2130706431 abcd-1234.local 5000 typ host"));
    EXPECT_FALSE(a.agent->add_remote_candidate("candidate:1 1 TCP 2130706431 127.0.0.1 9 typ host tcptype active"));
    EXPECT_FALSE(a.agent->add_remote_candidate("garbage"));
    EXPECT_TRUE(a.agent->add_remote_candidate("a=candidate:1 1 UDP 2130706431 127.0.0.1 5000 typ host generation 0 "
                                              "ufrag abcd network-id 1 network-cost 10"));
    // Gathering with only a bind address gives exactly that host candidate.
    a.agent->gather();
    ASSERT_TRUE(a.wait_gathered(5s));
    auto lines = a.candidates();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 127.0.0.1 "), std::string::npos);
    EXPECT_EQ(lines[0].rfind("a=candidate:", 0), 0u);
}

TEST(HostAddresses, NeverEmptyNeverLinkLocalV6)
{
    // Whatever this machine has, a peer always gets some host candidate: loopback
    // stands in when nothing else is up. IPv6 link-local addresses need a scope id
    // the other side cannot know.
    for (auto [v4, v6] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
        auto addresses = host_addresses(v4, v6);
        ASSERT_FALSE(addresses.empty());
        bool has_other = false;
        for (const auto &a : addresses) {
            EXPECT_TRUE(a.family == Family::V4 ? v4 : v6) << a.ip_string();
            EXPECT_FALSE(a.family == Family::V6 && a.is_link_local()) << a.ip_string();
            has_other = has_other || !a.is_loopback();
        }
        if (has_other) {
            for (const auto &a : addresses)
                EXPECT_FALSE(a.is_loopback()) << "loopback offered beside " << addresses[0].ip_string();
        }
    }
}

} // namespace
} // namespace rtc::ice
