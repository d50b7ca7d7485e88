// A whole match over the real transport on loopback: sixteen bot clients (separate
// processes speaking the protocol through the net transport) join and play, a 17th
// watches with no slot, one player leaves and a newcomer takes the freed slot. Every
// host message decodes with the client's decoders, the snapshots agree with the host's
// world within the fixed-point precision, and each robot moves as its inputs say.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "tests/host/bot_lines.h"
#include "tests/host/host_fixture.h"
#include "tests/host/stream_checks.h"

namespace host_test {
namespace {

constexpr auto JOIN_WAIT = std::chrono::seconds(120); // sixteen connections set up at once on a busy machine
constexpr auto PLAY_WAIT = std::chrono::seconds(60);
constexpr auto EXIT_WAIT = std::chrono::seconds(30);
constexpr int PLAYERS = 16;
constexpr int MAGNET_BOTS = 2;        // the last two pulse their magnets: blasts, hits, latches
constexpr uint16_t FIRST_SEQ = 65500; // the bots' first input; the numbers wrap during the match
constexpr int SNAPSHOTS_TO_PLAY = 90; // three seconds of match for each bot

Steer steer_of(int k)
{
    const double angle = k * 2 * M_PI / PLAYERS;
    return {static_cast<int>(std::lround(std::cos(angle) * 127)), static_cast<int>(std::lround(std::sin(angle) * 127))};
}

std::vector<std::string> bot_args(int k)
{
    const Steer s = steer_of(k);
    std::vector<std::string> args = {"--move",      std::to_string(s.x) + "," + std::to_string(s.y),
                                     "--raw-every", "10",
                                     "--first-seq", std::to_string(FIRST_SEQ)};
    if (k >= PLAYERS - MAGNET_BOTS) {
        args.push_back("--magnet-every");
        args.push_back("15");
    }
    return args;
}

TEST(LoopbackMatch, SixteenPlayersASpectatorALeaveAndARejoin)
{
    InProcessHost host;
    ASSERT_NE(host.port(), 0);
    const std::string url = host.url();

    std::vector<std::unique_ptr<ChildLines>> bots;
    std::vector<ChildLines *> all;
    for (int k = 0; k < PLAYERS; ++k) {
        bots.push_back(start_bot(url, "bot" + std::to_string(k), bot_args(k)));
        ASSERT_TRUE(bots.back()->started());
        all.push_back(bots.back().get());
    }
    const bool joined = pump_until(all, Clock::now() + JOIN_WAIT, [&] {
        return std::all_of(bots.begin(), bots.end(), [](const auto &b) { return welcome_of(*b).has_value(); });
    });
    ASSERT_TRUE(joined) << "not every bot was welcomed";
    std::set<int> slots;
    for (const auto &b : bots)
        slots.insert(*welcome_of(*b));
    ASSERT_EQ(slots, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));

    // The 17th watches, and a second hello from it renames no player.
    auto watcher = start_bot(url, "watcher", {"--raw-every", "10", "--rehello-every", "30"});
    all.push_back(watcher.get());
    ASSERT_TRUE(pump_until(all, Clock::now() + JOIN_WAIT, [&] { return welcome_of(*watcher).has_value(); }));
    EXPECT_EQ(*welcome_of(*watcher), 255);

    // Play until everyone has seen a few seconds of it and someone has fallen off.
    ASSERT_TRUE(pump_until(all, Clock::now() + PLAY_WAIT, [&] {
        const std::vector<int> kinds = event_kinds_of(*watcher);
        return snaps_of(*watcher).size() >= SNAPSHOTS_TO_PLAY &&
               std::count(kinds.begin(), kinds.end(), EVENT_RING_OUT) > 0;
    }));
    std::map<int, std::string> names = last_names(*watcher);
    ASSERT_EQ(names.size(), 16u);
    for (int k = 0; k < PLAYERS; ++k)
        EXPECT_EQ(names[*welcome_of(*bots[k])], "bot" + std::to_string(k));

    // The player in slot 5 leaves; its slot goes to the next newcomer.
    const auto leaver = std::find_if(bots.begin(), bots.end(), [](const auto &b) { return *welcome_of(*b) == 5; });
    ASSERT_EQ((*leaver)->stop(SIGTERM, Clock::now() + EXIT_WAIT), std::optional<int>(0));
    ASSERT_TRUE(pump_until(all, Clock::now() + PLAY_WAIT, [&] { return last_names(*watcher).count(5) == 0; }))
        << "the names table still lists the leaver";
    auto late = start_bot(url, "late", bot_args(5));
    all.push_back(late.get());
    ASSERT_TRUE(pump_until(all, Clock::now() + JOIN_WAIT, [&] { return welcome_of(*late).has_value(); }));
    EXPECT_EQ(*welcome_of(*late), 5);
    ASSERT_TRUE(pump_until(all, Clock::now() + PLAY_WAIT, [&] {
        return snaps_of(*late).size() >= SNAPSHOTS_TO_PLAY && last_names(*watcher)[5] == "late";
    }));

    for (ChildLines *bot : all)
        EXPECT_EQ(bot->stop(SIGTERM, Clock::now() + EXIT_WAIT), std::optional<int>(0));
    EXPECT_EQ(host.stop(), 0);

    for (int k = 0; k < PLAYERS; ++k) {
        const std::string who = "bot" + std::to_string(k);
        check_stream(*bots[k], host, who.c_str());
        check_acks(*bots[k], FIRST_SEQ, who.c_str());
        if (k < PLAYERS - MAGNET_BOTS)
            check_steering(*bots[k], steer_of(k), who.c_str());
    }
    check_stream(*watcher, host, "watcher");
    check_stream(*late, host, "late");
    check_acks(*late, FIRST_SEQ, "late");
    check_steering(*late, steer_of(5), "late");
    for (const SnapLine &s : snaps_of(*watcher))
        ASSERT_EQ(s.ack, 0) << "a spectator applies no inputs";
    EXPECT_EQ(last_names(*watcher)[5], "late");
}

} // namespace
} // namespace host_test
