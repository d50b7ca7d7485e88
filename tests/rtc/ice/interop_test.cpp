// Our agent against an independent ICE implementation (aioice), each side taking
// the controlling role in turn, on loopback.
#include "agent_peer.h"
#include "library_environment.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace rtc::ice {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using testing::AgentPeer;

constexpr const char *python = "/usr/bin/python3";
constexpr auto step_limit = 20s;

bool aioice_available()
{
    // Both the interpreter and the aioice package directory must exist, or the test is skipped.
    return ::access(python, X_OK) == 0 && ::access("/usr/lib/python3/dist-packages/aioice", F_OK) == 0;
}

class AioiceInterop : public ::testing::TestWithParam<bool> {};

TEST_P(AioiceInterop, ConnectsAndEchoes)
{
    if (!aioice_available())
        GTEST_SKIP() << "python3-aioice is not installed (scripts/setup.sh installs it)";
    bool we_control = GetParam();
    // The peer gets the opposite role of ours, so exactly one side controls in each case.
    ChildProcess peer({python, ICE_TEST_DIR "/aioice_peer.py", "--controlling", we_control ? "0" : "1"});
    ASSERT_TRUE(peer.started());

    std::string ufrag, pwd;
    std::vector<std::string> candidates;
    // The peer announces its ufrag, password and candidates, one per line, and then "gathered".
    // Each line has its own step_limit wait, and lines with any other prefix are ignored.
    for (;;) {
        auto line = peer.read_line(step_limit);
        ASSERT_TRUE(line) << "aioice peer said nothing";
        if (*line == "gathered")
            break;
        // rfind with position 0 tests for a prefix, and each substr offset is that prefix's
        // length: "ufrag " is 6 characters.
        if (line->rfind("ufrag ", 0) == 0)
            ufrag = line->substr(6);
        else if (line->rfind("pwd ", 0) == 0)
            pwd = line->substr(4);
        else if (line->rfind("candidate ", 0) == 0)
            candidates.push_back(line->substr(10));
    }
    ASSERT_FALSE(candidates.empty());

    AgentConfig config;
    config.bind_address = "127.0.0.1";
    AgentPeer ours(config);
    ours.agent->set_controlling(we_control);
    // All of the peer's candidates are known before we gather, so their end of gathering is
    // signalled at once.
    ours.agent->set_remote_credentials(ufrag, pwd);
    for (const auto &line : candidates)
        EXPECT_TRUE(ours.agent->add_remote_candidate(line)) << line;
    ours.agent->set_remote_gathering_done();
    ours.agent->gather();
    ASSERT_TRUE(ours.wait_gathered(step_limit));

    // Our credentials and candidates go back in the same line format, ended by "end".
    peer.write_line("ufrag " + ours.agent->local_ufrag());
    peer.write_line("pwd " + ours.agent->local_pwd());
    for (const auto &line : ours.candidates())
        peer.write_line("candidate " + line);
    peer.write_line("end");

    // The peer's single reply after "end" must be "connected", and then our own agent must reach
    // Connected as well.
    auto verdict = peer.read_line(step_limit);
    ASSERT_TRUE(verdict);
    ASSERT_EQ(*verdict, "connected");
    ASSERT_TRUE(ours.wait_state(AgentState::Connected, step_limit));

    const uint8_t datagram[] = {23, 254, 253, 'z', 'v'};
    ASSERT_TRUE(ours.agent->send(datagram, sizeof datagram));
    ASSERT_TRUE(ours.wait([](const AgentPeer &p) { return !p.received_.empty(); }, step_limit));
    EXPECT_EQ(ours.received().front(), std::vector<uint8_t>(datagram, datagram + sizeof datagram));
    // Asks the peer to finish; the ChildProcess destructor then stops it.
    peer.write_line("close");
}

INSTANTIATE_TEST_SUITE_P(Roles, AioiceInterop, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "WeControl" : "TheyControl"; });

} // namespace
} // namespace rtc::ice
