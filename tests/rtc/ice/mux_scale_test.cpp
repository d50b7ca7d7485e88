// The host's shape: 64 agents on one shared UDP port, each talking to its own peer
// at the same time; every datagram must reach the agent it was meant for.
#include "agent_peer.h"
#include "library_environment.h"

#include <gtest/gtest.h>

namespace rtc::ice {
namespace {

using namespace std::chrono_literals;
using testing::AgentPeer;

constexpr int peer_count = 64;

TEST(AgentMux, SixtyFourPeersOnOnePort)
{
    uint16_t port = testing::free_udp_port();
    AgentConfig shared;
    shared.bind_address = "127.0.0.1";
    shared.udp_mux = true;
    shared.port_begin = port;
    shared.port_end = port;
    AgentConfig own;
    own.bind_address = "127.0.0.1";

    std::vector<std::unique_ptr<AgentPeer>> hosts, clients;
    for (int i = 0; i < peer_count; ++i) {
        hosts.push_back(std::make_unique<AgentPeer>(shared));
        clients.push_back(std::make_unique<AgentPeer>(own));
        clients[i]->agent->set_controlling(true); // the client offers, as in the game
        testing::exchange_credentials(*hosts[i], *clients[i]);
        hosts[i]->trickle_to(*clients[i]);
        clients[i]->trickle_to(*hosts[i]);
    }
    for (int i = 0; i < peer_count; ++i) {
        hosts[i]->agent->gather();
        clients[i]->agent->gather();
    }
    for (int i = 0; i < peer_count; ++i) {
        ASSERT_TRUE(hosts[i]->wait_state(AgentState::Connected, 30s)) << "host agent " << i;
        ASSERT_TRUE(clients[i]->wait_state(AgentState::Connected, 30s)) << "client agent " << i;
        auto lines = hosts[i]->candidates();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(" 127.0.0.1 " + std::to_string(port) + " "), std::string::npos) << lines[0];
    }

    for (int i = 0; i < peer_count; ++i) {
        const uint8_t up[] = {23, static_cast<uint8_t>(i)};
        const uint8_t down[] = {23, static_cast<uint8_t>(100 + i)};
        ASSERT_TRUE(clients[i]->agent->send(up, sizeof up));
        ASSERT_TRUE(hosts[i]->agent->send(down, sizeof down));
    }
    for (int i = 0; i < peer_count; ++i) {
        ASSERT_TRUE(hosts[i]->wait([](const AgentPeer &p) { return !p.received_.empty(); }, 10s)) << i;
        ASSERT_TRUE(clients[i]->wait([](const AgentPeer &p) { return !p.received_.empty(); }, 10s)) << i;
        auto up = hosts[i]->received();
        auto down = clients[i]->received();
        ASSERT_EQ(up.size(), 1u) << "host agent " << i << " got another peer's datagram";
        EXPECT_EQ(up[0], (std::vector<uint8_t>{23, static_cast<uint8_t>(i)}));
        ASSERT_EQ(down.size(), 1u);
        EXPECT_EQ(down[0], (std::vector<uint8_t>{23, static_cast<uint8_t>(100 + i)}));
    }

    // The port is released with the last agent and can be taken again.
    hosts.clear();
    AgentPeer again(shared);
    again.agent->gather();
    ASSERT_TRUE(again.wait_gathered(5s));
    ASSERT_EQ(again.candidates().size(), 1u);
}

} // namespace
} // namespace rtc::ice
