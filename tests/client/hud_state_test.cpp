// The heads-up display's state: the banner, the award table and the match leader.
#include <gtest/gtest.h>

#include <string>

#include "client/client_state.h"
#include "client/scoreboard.h"
#include "effects_fixture.h"

namespace {

// Banners are timed from now, so now is zeroed along with the HUD state.
class HudStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_effects_and_hud_state();
        now = 0.0;
    }
    void TearDown() override
    {
        reset_effects_and_hud_state();
        now = 0.0;
    }
};

struct Player {
    int slot;
    int16_t score;
};

// Marks only the listed slots present with their scores; every other field stays zero and every
// other slot stays absent.
Snapshot with_players(std::initializer_list<Player> players)
{
    Snapshot shown{};
    for (const Player &p : players) {
        shown.present[p.slot] = 1;
        shown.players[p.slot].score = p.score;
    }
    return shown;
}

// A leader must be present, strictly ahead of every other present player, and at 3 or more. So a
// tie at 5 gives none, and a lone player at 2 gives none.
TEST_F(HudStateTest, LeaderIsTheOnePresentPlayerStrictlyAheadWithAtLeastThree)
{
    struct Case {
        const char *what;
        std::initializer_list<Player> players;
        int32_t leader;
    };
    const Case cases[] = {
        {"nobody present", {}, -1},
        {"shared top score", {{0, 5}, {3, 5}, {9, 2}}, -1},
        {"clear leader", {{4, 3}, {1, 1}}, 4},
        {"single player below three", {{6, 2}}, -1},
        {"highest slot leads", {{2, 4}, {0, 4}, {7, 6}}, 7},
        {"negative scores", {{1, -2}, {2, -1}}, -1},
        {"ahead of a tie below", {{0, 3}, {1, 3}, {15, 9}}, 15},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(find_leader(with_players(c.players)), c.leader) << c.what;
    }
    // The absent slot's 20 is ignored, and the one present player, at 1, is below three.
    Snapshot absent_leader = with_players({{0, 1}});
    absent_leader.players[5].score = 20; // not present: counts for nothing
    EXPECT_EQ(find_leader(absent_leader), -1);
}

// Returns how many players are present. The order runs by score from high to low, with ties in
// ascending slot: 7 (6), then 0 and 2 (both 4).
TEST_F(HudStateTest, ScoreboardListsByScoreWithTiesInSlotOrder)
{
    int32_t order[MAX_PLAYERS];
    ASSERT_EQ(scoreboard_order(with_players({{2, 4}, {0, 4}, {7, 6}}), order), 3);
    EXPECT_EQ(order[0], 7);
    EXPECT_EQ(order[1], 0);
    EXPECT_EQ(order[2], 2);

    ASSERT_EQ(scoreboard_order(with_players({{9, -1}, {3, 5}, {1, 5}, {4, 2}}), order), 4);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 3);
    EXPECT_EQ(order[2], 4);
    EXPECT_EQ(order[3], 9);
    EXPECT_EQ(scoreboard_order(with_players({}), order), 0);
}

// The title is cut to 63 characters. The end is the start plus the duration widened from float, so
// 1.6f adds its float value, not exactly 1.6.
TEST_F(HudStateTest, BannerCopiesCutTextsAndRunsFromNow)
{
    now = 12.5;
    const std::string long_title(80, 't');
    show_banner(long_title.c_str(), "sub", 1.6f);
    EXPECT_EQ(std::string(banner_title), long_title.substr(0, 63));
    EXPECT_STREQ(banner_subtitle, "sub");
    EXPECT_EQ(banner_start, 12.5);
    EXPECT_EQ(banner_end, 12.5 + static_cast<double>(1.6f));

    now = 13.0;
    show_banner("GO!", "", 7.0f);
    EXPECT_STREQ(banner_title, "GO!");
    EXPECT_STREQ(banner_subtitle, "");
    EXPECT_EQ(banner_end, 20.0);
}

TEST_F(HudStateTest, AwardTableHoldsFourAndLooksUpOnlyKnownCategories)
{
    // Five appends into four places: the fifth is dropped, so awards[3] keeps the fourth append's
    // count of 10 + 3 = 13.
    for (int i = 0; i < 5; ++i) {
        append_award(i, i % 4, 10 + i);
    }
    EXPECT_EQ(award_count, 4);
    EXPECT_EQ(awards[3].count, 13);
    clear_awards();
    EXPECT_EQ(award_count, 0);

    EXPECT_STREQ(award_title(0), "Scrap Lord");
    EXPECT_STREQ(award_stat_word(0), "ring-outs");
    EXPECT_STREQ(award_title(1), "Trigger Happy");
    EXPECT_STREQ(award_stat_word(2), "self-outs");
    EXPECT_STREQ(award_title(3), "Toaster");
    EXPECT_STREQ(award_stat_word(3), "overheats");
    // Only categories 0 to 3 have names; any other value, negative or too large, returns nullptr
    // for both lookups.
    for (int32_t bad : {-1, 4, 255}) {
        EXPECT_EQ(award_title(bad), nullptr);
        EXPECT_EQ(award_stat_word(bad), nullptr);
    }
}

} // namespace
