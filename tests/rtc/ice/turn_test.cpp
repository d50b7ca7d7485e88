// TURN against Debian's coturn, started here on loopback: a relayed candidate is
// gathered, and two agents that share no address family connect through the relay.
#include "agent_peer.h"
#include "library_environment.h"
#include "support/child_process.h"

#include "rtc/ice/stun.h"
#include "rtc/ice/udp_socket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace rtc::ice {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using testing::AgentPeer;

constexpr const char *turnserver = "/usr/bin/turnserver";
constexpr const char *turn_user = "zarvolt";
constexpr const char *turn_password = "relay-secret";

// coturn listening on [::1] and relaying from 127.0.0.1, with loopback peers allowed
// (it refuses them by default), long-term credentials and nothing but UDP.
class CoturnServer {
public:
    CoturnServer()
    {
        char dir_template[] = "/tmp/zarvolt-turn-XXXXXX";
        if (!::mkdtemp(dir_template))
            return;
        dir_ = dir_template;
        port_ = testing::free_udp_port();
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            turnserver, "-n", "--listening-ip=::1", "--listening-port=" + std::to_string(port_), "--relay-ip=127.0.0.1",
            "--lt-cred-mech", std::string("--user=") + turn_user + ":" + turn_password, "--realm=zarvolt.test",
            "--no-tls", "--no-dtls", "--no-tcp", "--no-tcp-relay", "--allow-loopback-peers", "--no-cli",
            "--db=" + dir_ + "/turndb", "--log-file=" + dir_ + "/turn.log", "--no-stdout-log", "--simple-log",
            "--pidfile=" + dir_ + "/turn.pid"});
    }

    ~CoturnServer()
    {
        process_.reset(); // stops it by its pid
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    // Asks for our mapped address until the server answers, within a bound.
    bool wait_ready(std::chrono::milliseconds limit)
    {
        if (!process_ || !process_->started())
            return false;
        auto socket = UdpSocket::open("::1", 0, 0);
        if (!socket)
            return false;
        auto server = *Address::parse("::1", port_);
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            StunMessage request;
            request.transaction_id = random_transaction_id();
            auto bytes = stun_encode(request, {}, true);
            socket->send_to(server, bytes.data(), bytes.size());
            DatagramReader reader;
            for (int i = 0; i < 10; ++i) {
                std::this_thread::sleep_for(10ms); // polling a raw socket, not synchronising threads
                for (const Datagram &datagram : reader.read(socket->fd())) {
                    StunMessage response;
                    if (stun_parse(datagram.data, datagram.size, response) &&
                        response.transaction_id == request.transaction_id)
                        return true;
                }
            }
        }
        return false;
    }

    std::string url() const
    {
        return std::string("turn:") + turn_user + ":" + turn_password + "@[::1]:" + std::to_string(port_);
    }

private:
    std::string dir_;
    uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

class TurnRelay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access(turnserver, X_OK) != 0)
            GTEST_SKIP() << "coturn is not installed (scripts/setup.sh installs it)";
        server_ = std::make_unique<CoturnServer>();
        ASSERT_TRUE(server_->wait_ready(10s)) << "coturn did not start";
    }

    std::unique_ptr<CoturnServer> server_;
};

bool is_relay(const std::string &line)
{
    return line.find(" typ relay") != std::string::npos;
}

TEST_F(TurnRelay, GathersARelayedCandidate)
{
    AgentConfig config;
    config.bind_address = "::1";
    config.servers = {server_->url()};
    AgentPeer a(config);
    a.agent->gather();
    ASSERT_TRUE(a.wait_gathered(15s));
    auto lines = a.candidates();
    auto relay = std::find_if(lines.begin(), lines.end(), is_relay);
    ASSERT_NE(relay, lines.end());
    EXPECT_NE(relay->find(" 127.0.0.1 "), std::string::npos) << *relay;
    EXPECT_NE(relay->find(" raddr ::1 "), std::string::npos) << *relay; // the address the server saw
}

TEST_F(TurnRelay, WrongPasswordGivesNoRelay)
{
    AgentConfig config;
    config.bind_address = "::1";
    std::string url = server_->url();
    url.replace(url.find(turn_password), std::string(turn_password).size(), "not-it");
    config.servers = {url};
    AgentPeer a(config);
    a.agent->gather();
    ASSERT_TRUE(a.wait_gathered(15s)); // gathering still ends
    auto lines = a.candidates();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_relay), 0);
}

TEST_F(TurnRelay, ConnectsThroughTheRelayOnly)
{
    // a has only IPv6 host addresses, b only IPv4: the one path is b to a's relayed
    // (IPv4) address, with a sending through its allocation.
    AgentConfig relayed;
    relayed.bind_address = "::1";
    relayed.servers = {server_->url()};
    AgentConfig plain;
    plain.bind_address = "127.0.0.1";
    AgentPeer a(relayed);
    AgentPeer b(plain);
    testing::start_pair(a, b);
    ASSERT_TRUE(a.wait_state(AgentState::Connected, 20s));
    ASSERT_TRUE(b.wait_state(AgentState::Connected, 20s));

    const uint8_t up[] = {22, 254, 253, 'u', 'p'};
    const uint8_t down[] = {23, 254, 253, 'd', 'o', 'w', 'n'};
    ASSERT_TRUE(a.agent->send(up, sizeof up));
    ASSERT_TRUE(b.agent->send(down, sizeof down));
    ASSERT_TRUE(b.wait([](const AgentPeer &p) { return !p.received_.empty(); }, 10s));
    ASSERT_TRUE(a.wait([](const AgentPeer &p) { return !p.received_.empty(); }, 10s));
    EXPECT_EQ(b.received().front(), std::vector<uint8_t>(up, up + sizeof up));
    EXPECT_EQ(a.received().front(), std::vector<uint8_t>(down, down + sizeof down));
}

} // namespace
} // namespace rtc::ice
