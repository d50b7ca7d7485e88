// Delivery over a lossy loopback path (netem where the kernel has it): the reliable
// channel delivers every message, in order; the fast one delivers most and never
// holds later messages back for a lost one.
#include "support/network_namespace.h"
#include "peers.h"

#include <gtest/gtest.h>

#include <ostream>

namespace interop {
namespace {

constexpr int LOSS_PERCENT = 10;
constexpr int DELAY_MS = 20;
// Larger messages span many packets, and one lost packet loses the whole "fast"
// message: those runs check only that "reliable" still delivers everything beside them.
constexpr int ONE_PACKET_BYTES = 1000;

struct LossCase {
    ClientKind client;
    HostKind host;
    ClientOptions options;
};

void PrintTo(const LossCase &c, std::ostream *out)
{
    *out << name_of(c.client) << " client, " << name_of(c.host) << " host, " << c.options.count
         << (c.options.burst ? " messages at once" : " rounds") << " of " << c.options.size << " bytes";
}

std::string case_name(const testing::TestParamInfo<LossCase> &info)
{
    const std::string size = info.param.options.size > ONE_PACKET_BYTES ? "_large" : "";
    return std::string(name_of(info.param.client)) + "_client_to_" + name_of(info.param.host) + "_host" + size;
}

class LossTest : public testing::TestWithParam<LossCase> {
protected:
    void SetUp() override
    {
        const std::string reason = test_support::enter_fresh_network_namespace();
        if (!reason.empty())
            GTEST_SKIP() << "no network namespace of our own: " << reason;
        for (const std::string &missing : {unavailable(GetParam().host), unavailable(GetParam().client)})
            if (!missing.empty())
                GTEST_SKIP() << missing;
        const test_support::Impairment impairment = test_support::impair_loopback(LOSS_PERCENT, DELAY_MS);
        if (!impairment.applied)
            GTEST_SKIP() << impairment.description;
        RecordProperty("impairment", impairment.description);
        std::printf("impairment: %s\n", impairment.description.c_str());
    }
};

TEST_P(LossTest, ReliableDeliversEverythingInOrderFastDeliversMostWithoutWaiting)
{
    const LossCase c = GetParam();
    std::string error;
    std::optional<RunningHost> host = start_host(c.host, error);
    ASSERT_TRUE(host) << error;

    const ClientOutcome out = run_client(c.client, host->url, c.options);
    SCOPED_TRACE("client report: " + out.report + "\nclient errors:\n" + out.error_output + "\nhost errors:\n" +
                 host->process->error_output());

    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(json_number(out.report, {"reliable", "received"}), c.options.count);
    EXPECT_EQ(json_number(out.report, {"reliable", "out_of_order"}), 0);
    EXPECT_EQ(json_number(out.report, {"reliable", "corrupt"}), 0);

    const std::optional<double> fast_sent = json_number(out.report, {"fast", "sent"});
    const std::optional<double> fast_received = json_number(out.report, {"fast", "received"});
    ASSERT_TRUE(fast_sent && fast_received);
    EXPECT_EQ(*fast_sent, c.options.count);
    EXPECT_EQ(json_number(out.report, {"fast", "corrupt"}), 0);
    if (c.options.size <= ONE_PACKET_BYTES) {
        // Each message and its echo cross the lossy path once: about 81 % come back.
        EXPECT_GE(*fast_received, *fast_sent / 2);
        // Without retransmission a lost message stays lost; the ones after it still arrive.
        const std::optional<double> missing = json_number(out.report, {"fast", "missing"});
        if (missing && *missing > 0) {
            EXPECT_EQ(json_bool(out.report, {"fast", "delivered_past_a_gap"}), true);
        }
    }
    // A host that crashes or reports a sanitizer error on the way out fails the check.
    host->process->stop();
    EXPECT_EQ(host->process->wait(Clock::now()), 0) << host->process->error_output();
}

ClientOptions burst(int count)
{
    ClientOptions o;
    o.count = count;
    o.burst = true;
    o.timeout_s = 150;
    return o;
}

ClientOptions rounds(int count, int size = ClientOptions{}.size)
{
    ClientOptions o;
    o.count = count;
    o.size = size;
    o.timeout_s = 150;
    return o;
}

// aiortc stalls on a lossy burst whichever host answers it (its own retransmission),
// so it goes round by round; Chromium takes the burst. Disabled: aiortc answering
// aiortc also stalls round by round now and then (28 of 30 after 150 s), a fault of
// the reference, not of ours; run it with --gtest_also_run_disabled_tests.
INSTANTIATE_TEST_SUITE_P(DISABLED_Independent, LossTest,
                         testing::Values(LossCase{ClientKind::Aiortc, HostKind::Aiortc, rounds(30)}), case_name);

INSTANTIATE_TEST_SUITE_P(Ours, LossTest,
                         testing::Values(LossCase{ClientKind::Chromium, HostKind::Ours, burst(200)},
                                         LossCase{ClientKind::Ours, HostKind::Ours, rounds(30)},
                                         LossCase{ClientKind::Ours, HostKind::Ours, rounds(6, 64 * 1024)}),
                         case_name);

// Disabled for the same fault of the reference, seen with either side ours: when the
// FORWARD-TSN that aiortc sends after giving up a "fast" message is lost, aiortc never
// sends it again, though our SACKs keep reporting the cumulative TSN before it (2206
// SACKs over 146 s in one capture); its sending then stalls and the run ends short
// (27 of 30). Messages of many packets (64 KiB) stall it for good at 2 % loss, in two
// more ways traced in its own chunk log: a FORWARD-TSN it receives also discards the
// chunks it holds just past that TSN, so a reliable message begun there never
// completes and its ordered channel stops; and giving up a "fast" message whose
// chunks are still in flight leaves them counted as in flight, so once nothing else
// is outstanding it never sends again. Run them with --gtest_also_run_disabled_tests.
INSTANTIATE_TEST_SUITE_P(DISABLED_OursWithAiortc, LossTest,
                         testing::Values(LossCase{ClientKind::Aiortc, HostKind::Ours, rounds(30)},
                                         LossCase{ClientKind::Ours, HostKind::Aiortc, rounds(30)}),
                         case_name);

} // namespace
} // namespace interop
