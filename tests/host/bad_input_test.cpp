// A client that sends junk, truncated and oversized messages on both channels, its
// inputs out of order and repeated, and hello after hello: the host keeps ticking, takes
// its valid inputs once each, and a well-behaved client beside it sees no difference.
#include <gtest/gtest.h>

#include <signal.h>

#include "tests/host/stream_checks.h"

namespace host_test {
namespace {

constexpr auto JOIN_WAIT = std::chrono::seconds(60);
constexpr auto PLAY_WAIT = std::chrono::seconds(60);
constexpr auto EXIT_WAIT = std::chrono::seconds(30);
constexpr size_t SNAPSHOTS_TO_PLAY = 150; // five seconds of match
constexpr double MIN_TICK_SHARE = 0.5;    // of 30 a second: well below, the loop has stalled
constexpr uint16_t FIRST_SEQ = 100;

TEST(BadInput, JunkFromOneClientChangesNothingForAnother)
{
    InProcessHost host;
    ASSERT_NE(host.port(), 0);
    auto clean = start_bot(host.url(), "clean", {"--move", "127,0", "--raw-every", "10", "--first-seq", "100"});
    auto junk =
        start_bot(host.url(), "junk",
                  {"--junk", "--move", "-127,0", "--rehello-every", "15", "--raw-every", "10", "--first-seq", "100"});
    const std::vector<ChildLines *> all = {clean.get(), junk.get()};
    ASSERT_TRUE(pump_until(all, Clock::now() + JOIN_WAIT,
                           [&] { return welcome_of(*clean).has_value() && welcome_of(*junk).has_value(); }));

    const Clock::time_point start = Clock::now();
    const uint32_t first_tick = host.newest_tick();
    ASSERT_TRUE(
        pump_until(all, Clock::now() + PLAY_WAIT, [&] { return snaps_of(*clean).size() >= SNAPSHOTS_TO_PLAY; }));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint32_t ticks = host.newest_tick() - first_tick;
    EXPECT_GE(ticks, MIN_TICK_SHARE * 30 * seconds) << ticks << " ticks in " << seconds << " s";

    for (ChildLines *bot : all)
        EXPECT_EQ(bot->stop(SIGTERM, Clock::now() + EXIT_WAIT), std::optional<int>(0));
    EXPECT_EQ(host.stop(), 0);

    check_stream(*clean, host, "clean");
    check_acks(*clean, FIRST_SEQ, "clean");
    check_steering(*clean, {127, 0}, "clean");
    check_stream(*junk, host, "junk");
    // Its own floods of oversized messages may crowd out its inputs: only order is owed to it.
    check_acks(*junk, FIRST_SEQ, "junk", false);
    // Whichever hello came first took slot 0.
    const int clean_slot = *welcome_of(*clean), junk_slot = *welcome_of(*junk);
    EXPECT_EQ(clean_slot + junk_slot, 1);
    EXPECT_EQ(junk->lines_of("welcome").size(), 1u) << "repeated hellos are no new joins";
    EXPECT_EQ(last_names(*clean), (std::map<int, std::string>{{clean_slot, "clean"}, {junk_slot, "junk"}}));
}

} // namespace
} // namespace host_test
