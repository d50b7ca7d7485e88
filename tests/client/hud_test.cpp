// The heads-up display's texts, positions, sizes and colours, read from the capture.
#include <SDL3/SDL_stdinc.h>

#include <cmath>
#include <string>

#include "client/client_protocol.h"
#include "client/hud.h"
#include "client/input.h"
#include "client/player_colours.h"
#include "draw_fixture.h"
#include "effects_fixture.h"

namespace {

// Screen size handed to draw_hud; CX is half of W, the x at which every centred text is anchored.
constexpr int32_t W = 1280;
constexpr int32_t H = 720;
constexpr float CX = 640.0f;
// text_record compares strings character for character, so this must match the drawn hint exactly.
constexpr const char *HINT = "move: WASD / stick    HOLD space / click / A to magnetize, RELEASE to blast";

// Resets the effects, the HUD state and each global draw_hud reads, both before and after every
// test, so no test sees another's banner, awards or player state.
class Hud : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_effects_and_hud_state();
        std::memset(names, 0, sizeof names);
        // Slots 0, 5 and 7 have names; slot 2 stays empty so the scoreboard can show a line with
        // no name.
        SDL_strlcpy(names[0], "Zed", sizeof names[0]);
        SDL_strlcpy(names[5], "Bolt", sizeof names[5]);
        SDL_strlcpy(names[7], "Ada", sizeof names[7]);
        // A fixed clock: the pulsing sizes and alphas the tests expect are computed from it.
        now = 10.0;
        my_slot = -1;
        net_state = NET_CONNECTING;
        stick_active = 0;
        my_blasts = 3; // no hint unless a test asks for it
    }
    void TearDown() override
    {
        reset_effects_and_hud_state();
        std::memset(names, 0, sizeof names);
        now = 0.0;
        my_slot = -1;
        net_state = NET_CONNECTING;
        stick_active = 0;
    }
    void draw(const Snapshot &shown)
    {
        // Clears earlier records so each check sees only what this call drew.
        sink_capture_reset();
        draw_hud(shown, W, H);
    }
    CaptureScope capture_{W, H};
};

// Returns the first captured text record whose string equals text exactly, or nullptr when none
// does.
const DrawRecord *text_record(const char *text)
{
    for (const DrawRecord *r : captured_of(DrawKind::text)) {
        if (std::string(r->text) == text) {
            return r;
        }
    }
    return nullptr;
}

// ASSERT_NE returns only from this helper, so a missing text fails the test but the caller carries
// on. Positions and colour channels compare as floats to within a few ulps. Size and alpha get
// wider tolerances because they come from sine pulses and from products such as 0.85f * 0.3f.
void expect_text(const char *text, float anchor_x, float y, float size, SDL_FColor colour, bool centred = true)
{
    const DrawRecord *r = text_record(text);
    ASSERT_NE(r, nullptr) << text;
    EXPECT_EQ(r->centred, centred) << text;
    EXPECT_FLOAT_EQ(r->anchor_x, anchor_x) << text;
    EXPECT_FLOAT_EQ(r->y, y) << text;
    EXPECT_NEAR(r->size, size, 1e-4f) << text;
    EXPECT_FLOAT_EQ(r->colour.r, colour.r) << text;
    EXPECT_FLOAT_EQ(r->colour.g, colour.g) << text;
    EXPECT_FLOAT_EQ(r->colour.b, colour.b) << text;
    EXPECT_NEAR(r->colour.a, colour.a, 1e-5f) << text;
}

// Zero-initialised, so no player is present and only the clock and the active effects get drawn.
Snapshot at_time(float round_time)
{
    Snapshot shown{};
    shown.round_time = round_time;
    return shown;
}

TEST_F(Hud, TimerCountsDownPlayAndTheBreakBetweenRounds)
{
    const float nowf = static_cast<float>(now);
    // With now = 10, sin(100) is about -0.506, so the pulsing size is about 23.97.
    const float pulse = 26.0f + 4.0f * std::sin(10.0f * nowf);
    struct Case {
        float round_time;
        const char *text;
        float y, size;
        SDL_FColor colour;
        bool overdrive;
    };
    const Case cases[] = {
        {0.0f, "90", 12, 22, {1, 1, 1, 0.9f}, false},
        {89.2f, "1", 12, pulse, {1, 0.4f, 0.3f, 1}, true},
        {74.99f, "16", 12, 22, {1, 1, 1, 0.9f}, false},
        {75.0f, "15", 12, pulse, {1, 0.4f, 0.3f, 1}, true},
        {-7.0f, "next round in 7", 14, 16, {1, 1, 1, 0.8f}, false},
        {-0.3f, "next round in 1", 14, 16, {1, 1, 1, 0.8f}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.round_time);
        draw(at_time(c.round_time));
        // Only the clock, plus the OVERDRIVE line during the last 15 seconds.
        EXPECT_EQ(captured_of(DrawKind::text).size(), c.overdrive ? 2u : 1u);
        expect_text(c.text, CX, c.y, c.size, c.colour);
        if (c.overdrive) {
            expect_text("OVERDRIVE x2", CX, 44, 12, {1, 0.7f, 0.3f, 0.9f});
        }
    }
    // captured_count counts records of every kind, so nothing at all may be drawn here.
    draw(at_time(NAN)); // a round time that is not a number shows no clock
    EXPECT_EQ(captured_count(), 0);
    // A huge negative time shows the break clock at 0.
    draw(at_time(-1e30f));
    expect_text("next round in 0", CX, 14, 16, {1, 1, 1, 0.8f});
}

// Lines are sorted by score, highest first, 16 px apart from y 12 at x 12, left-aligned. Equal
// scores keep slot order: 0 before 2 here, then 2 before 7 below. Each line is a mark column, the
// score right-aligned in three characters, a space and the name.
TEST_F(Hud, ScoreboardListsPlayersByScoreWithTheLeaderMarked)
{
    Snapshot shown = at_time(10.0f);
    shown.present[2] = shown.present[0] = shown.present[7] = 1;
    shown.players[2].score = 4;
    shown.players[0].score = 4;
    shown.players[7].score = 6;
    shown.players[0].super_magnet = 1;
    shown.players[7].alive = 0; // falling players keep their line
    // Makes Zed's line the player's own, drawn at size 13 and full alpha instead of 12 and 0.7.
    my_slot = 0;
    draw(shown);
    const SDL_FColor ada = player_colours[7];
    const SDL_FColor zed = player_colours[0];
    const SDL_FColor two = player_colours[2];
    expect_text("*  6 Ada", 12, 12, 12, {ada.r, ada.g, ada.b, 0.7f}, false);
    expect_text("   4 Zed (super magnet)", 12, 28, 13, {zed.r, zed.g, zed.b, 1}, false);
    expect_text("   4 ", 12, 44, 12, {two.r, two.g, two.b, 0.7f}, false); // no name yet

    // A shared top score has no mark; negative scores keep their width.
    shown.players[2].score = 6;
    // Slot 2 now ties Ada at 6 and goes first by slot, while Zed drops to last.
    shown.players[0].score = -3;
    draw(shown);
    expect_text("   6 ", 12, 12, 12, {two.r, two.g, two.b, 0.7f}, false);
    expect_text("   6 Ada", 12, 28, 12, {ada.r, ada.g, ada.b, 0.7f}, false);
    expect_text("  -3 Zed (super magnet)", 12, 44, 13, {zed.r, zed.g, zed.b, 1}, false);
}

// show_banner takes a title, a subtitle and a duration in seconds. The cases show the title
// shrinking linearly from 54 to 36 over the first 1/6 s, 9 points per 1/12 s. It then holds that
// size and is dimmed to 0.3 alpha at 1.5 s of 1.6.
TEST_F(Hud, BannerShrinksFromItsStartAndFadesAtItsEnd)
{
    show_banner("GO!", "", 1.6f);
    // The banner's title line sits at 24 % of the height, which is 172.8 px here.
    const float y = 0.24f * H;
    struct Case {
        double since;
        float size, alpha;
    };
    const Case cases[] = {
        {0.0, 54.0f, 1.0f}, {1.0 / 12.0, 45.0f, 1.0f}, {1.0 / 6.0, 36.0f, 1.0f}, {1.0, 36.0f, 1.0f}, {1.5, 36.0f, 0.3f},
    };
    // Case times count from the moment the banner was shown.
    const double start = now;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.since);
        now = start + c.since;
        draw(at_time(5.0f));
        expect_text("GO!", CX, y, c.size, {1, 0.95f, 0.6f, c.alpha});
        EXPECT_EQ(captured_of(DrawKind::text).size(), 2u) << "the timer and the title, no subtitle";
    }
    now = start + 1.61; // the f32 duration ends a little after 1.6 s
    draw(at_time(5.0f));
    EXPECT_EQ(text_record("GO!"), nullptr);

    // 1.5 s after this banner starts, the subtitle carries the same 0.3 fade times its own 0.85
    // alpha. It sits 44 px under the title at size 14.
    show_banner("OOPS!", "knocked off by Bolt", 1.6f);
    now += 1.5;
    draw(at_time(5.0f));
    expect_text("knocked off by Bolt", CX, y + 44, 14, {1, 1, 1, 0.85f * 0.3f});
}

// The first argument picks whose award it is: 5 + 16 shows as Bolt in slot 5's colour, and 0 as
// Zed.
TEST_F(Hud, AwardsShowUnderTheBannerOnlyDuringTheCountdown)
{
    append_award(5 + 16, AWARD_HITS, 4);
    append_award(7, 9, 1); // unknown category: skipped, its place kept
    append_award(0, AWARD_RING_OUTS, 2);
    // During play (round_time 30) no award is drawn.
    draw(at_time(30.0f));
    EXPECT_EQ(text_record("Trigger Happy: Bolt (4 hits)"), nullptr);

    draw(at_time(-6.0f));
    // The first award line is 80 px below the banner line, and the next one is 44 px further down.
    const float y = 0.24f * H + 80.0f;
    expect_text("Trigger Happy: Bolt (4 hits)", CX, y, 14, player_colours[5]);
    expect_text("Scrap Lord: Zed (2 ring-outs)", CX, y + 44, 14, player_colours[0]);
    // The break clock and the two awards with known categories.
    EXPECT_EQ(captured_of(DrawKind::text).size(), 3u);

    clear_awards();
    draw(at_time(-6.0f));
    // Only the break clock is left.
    EXPECT_EQ(captured_of(DrawKind::text).size(), 1u);
}

// The hint is drawn while connected and while fewer than three blasts have been fired; NET_FAILED
// hides it even at zero blasts. Its alpha pulses as 0.6 + 0.3 sin(3 now).
TEST_F(Hud, ControlsHintUntilTheThirdBlastWhileConnected)
{
    const float alpha = 0.6f + 0.3f * std::sin(3.0f * static_cast<float>(now));
    struct Case {
        int32_t blasts;
        NetState state;
        bool shown;
    };
    for (const Case &c : {Case{0, NET_CONNECTED, true}, Case{2, NET_CONNECTED, true}, Case{3, NET_CONNECTED, false},
                          Case{0, NET_FAILED, false}}) {
        my_blasts = c.blasts;
        net_state = c.state;
        draw(at_time(1.0f));
        if (c.shown) {
            // 34 px above the bottom edge, so y is 686.
            expect_text(HINT, CX, H - 34.0f, 13, {1, 1, 1, alpha});
        } else {
            EXPECT_EQ(text_record(HINT), nullptr) << c.blasts;
        }
    }
}

// stick_origin is in normalised screen coordinates: (0.25, 0.5) is (320, 360) on 1280 x 720, so
// the 80 px box centred there starts at (280, 320).
TEST_F(Hud, TouchStickOutlineIsAnEmptyBoxAroundWhereTheFingerWentDown)
{
    draw(at_time(1.0f));
    // With stick_active at 0, no rectangle is drawn.
    EXPECT_TRUE(captured_of(DrawKind::rect).empty());

    stick_active = 1;
    stick_origin = FingerPoint{0.25f, 0.5f};
    draw(at_time(1.0f));
    const auto outlines = captured_of(DrawKind::rect);
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_FLOAT_EQ(outlines[0]->rect.x, 280.0f);
    EXPECT_FLOAT_EQ(outlines[0]->rect.y, 320.0f);
    EXPECT_FLOAT_EQ(outlines[0]->rect.w, 80.0f);
    EXPECT_FLOAT_EQ(outlines[0]->rect.h, 80.0f);
    EXPECT_FLOAT_EQ(outlines[0]->colour.a, 0.15f);
    EXPECT_EQ(captured(captured_count() - 1).kind, DrawKind::rect) << "the outline is the last element";
}

} // namespace
