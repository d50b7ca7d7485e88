// Our transport against independent WebRTC stacks (aiortc, headless Chromium), each
// pairing in a network namespace of its own with only loopback. The pairings of two
// independent stacks prove the harness itself.
#include "support/network_namespace.h"
#include "peers.h"

#include <gtest/gtest.h>

#include <ostream>

namespace interop {

void PrintTo(HostKind kind, std::ostream *out)
{
    *out << name_of(kind) << " host";
}

namespace {

struct Pairing {
    ClientKind client;
    HostKind host;
};

void PrintTo(const Pairing &p, std::ostream *out)
{
    *out << name_of(p.client) << " client, " << name_of(p.host) << " host";
}

std::string pairing_name(const testing::TestParamInfo<Pairing> &info)
{
    return std::string(name_of(info.param.client)) + "_client_to_" + name_of(info.param.host) + "_host";
}

class EchoTest : public testing::TestWithParam<Pairing> {
protected:
    void SetUp() override
    {
        const std::string reason = test_support::enter_fresh_network_namespace();
        if (!reason.empty())
            GTEST_SKIP() << "no network namespace of our own: " << reason;
        for (const std::string &missing : {unavailable(GetParam().host), unavailable(GetParam().client)})
            if (!missing.empty())
                GTEST_SKIP() << missing;
    }
};

// Both channels open, every binary message on each comes back intact on the channel
// it went out on, the reliable ones in order. Text is echoed by aiortc; our host takes
// only binary messages, so text sent to it must never come back.
TEST_P(EchoTest, BothChannelsCarryEveryMessageBack)
{
    const Pairing p = GetParam();
    std::string error;
    std::optional<RunningHost> host = start_host(p.host, error);
    ASSERT_TRUE(host) << error;

    ClientOptions options;
    options.count = 50;
    options.text = p.client != ClientKind::Ours;
    const ClientOutcome out = run_client(p.client, host->url, options);
    SCOPED_TRACE("client report: " + out.report + "\nclient errors:\n" + out.error_output + "\nhost errors:\n" +
                 host->process->error_output());

    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(json_text(out.report, {"result"}), "ok");
    EXPECT_EQ(json_number(out.report, {"reliable", "received"}), options.count);
    EXPECT_EQ(json_number(out.report, {"reliable", "out_of_order"}), 0);
    EXPECT_EQ(json_number(out.report, {"reliable", "corrupt"}), 0);
    EXPECT_EQ(json_number(out.report, {"fast", "corrupt"}), 0);
    // One message at a time on a lossless path: the fast channel loses nothing either.
    EXPECT_EQ(json_number(out.report, {"fast", "received"}), options.count);
    if (options.text) {
        const double expected_text = p.host == HostKind::Aiortc ? options.count : 0;
        EXPECT_EQ(json_number(out.report, {"text", "echoed"}), expected_text);
        EXPECT_EQ(json_number(out.report, {"text", "corrupt"}), 0);
    }
    // A host that crashes or reports a sanitizer error on the way out fails the check.
    host->process->stop();
    EXPECT_EQ(host->process->wait(Clock::now()), 0) << host->process->error_output();
}

INSTANTIATE_TEST_SUITE_P(Independent, EchoTest,
                         testing::Values(Pairing{ClientKind::Aiortc, HostKind::Aiortc},
                                         Pairing{ClientKind::Chromium, HostKind::Aiortc}),
                         pairing_name);

INSTANTIATE_TEST_SUITE_P(Ours, EchoTest,
                         testing::Values(Pairing{ClientKind::Aiortc, HostKind::Ours},
                                         Pairing{ClientKind::Chromium, HostKind::Ours},
                                         Pairing{ClientKind::Ours, HostKind::Aiortc},
                                         Pairing{ClientKind::Ours, HostKind::Ours}),
                         pairing_name);

// A client may send on "reliable" the moment it opens, before "fast" is open (the aiortc
// client opens "fast" later on purpose here). The host must see the connection open before
// that message, so that its echo, sent in answer, goes out instead of being refused.
class LateFastTest : public testing::TestWithParam<HostKind> {
protected:
    void SetUp() override
    {
        const std::string reason = test_support::enter_fresh_network_namespace();
        if (!reason.empty())
            GTEST_SKIP() << "no network namespace of our own: " << reason;
        for (const std::string &missing : {unavailable(GetParam()), unavailable(ClientKind::Aiortc)})
            if (!missing.empty())
                GTEST_SKIP() << missing;
    }
};

TEST_P(LateFastTest, MessageSentBeforeFastOpensIsAnswered)
{
    std::string error;
    std::optional<RunningHost> host = start_host(GetParam(), error);
    ASSERT_TRUE(host) << error;

    ClientOptions options;
    options.count = 5;
    options.late_fast = true;
    const ClientOutcome out = run_client(ClientKind::Aiortc, host->url, options);
    SCOPED_TRACE("client report: " + out.report + "\nclient errors:\n" + out.error_output + "\nhost errors:\n" +
                 host->process->error_output());
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(json_number(out.report, {"reliable", "received"}), options.count);
    EXPECT_EQ(json_number(out.report, {"fast", "received"}), options.count);
    host->process->stop();
    EXPECT_EQ(host->process->wait(Clock::now()), 0) << host->process->error_output();
}

INSTANTIATE_TEST_SUITE_P(Hosts, LateFastTest, testing::Values(HostKind::Aiortc, HostKind::Ours),
                         [](const testing::TestParamInfo<HostKind> &info) {
                             return std::string(name_of(info.param)) + "_host";
                         });

} // namespace
} // namespace interop
