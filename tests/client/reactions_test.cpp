// The reaction to each kind of game event: effects, sounds with gain and pitch, rumble,
// banners and awards, for the local player and for everyone else.
#include <SDL3/SDL_stdinc.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "client/reactions.h"
#include "client/input.h"
#include "client/player_colours.h"
#include "client_fixture.h"
#include "effects_fixture.h"

namespace {

// Drives handle_game_event with one event at a time and checks every reaction it leaves behind:
// the sound and rumble the recording hooks captured, the banner, the live counts in the particle,
// ring, ghost and popup tables, and the camera and HUD scalars. The Reactions fixture puts the
// client into a known state, and the table-driven test reruns SetUp between rows so nothing
// carries over. Later tests pin down details: which snapshot a ring-out reads, how hitstop
// combines, where the impact word's random draw falls, and how full tables behave. R is the value
// every hooked jitter draw returns, so pitches can be computed exactly.
constexpr float R = 0.25f; // every jitter draw
// The local player's slot in most rows; names[2] is set to "Me" to match.
constexpr int ME = 2;
uint8_t fake_pad_storage;
// A distinct non-null pointer put into gamepad so the rumble paths run; expect_reaction checks
// that each recorded rumble went to exactly this pointer, which takes its address from a one-byte
// variable.
SDL_Gamepad *const FAKE_PAD = reinterpret_cast<SDL_Gamepad *>(&fake_pad_storage);

class Reactions : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        reset_effects_and_hud_state();
        // With every jitter draw fixed at R, each expected pitch is exact, e.g. a hit's 0.85 +
        // 0.25 × 0.3 = 0.925.
        HookRecorder::next_random = R;
        gamepad = FAKE_PAD;
        my_slot = ME;
        // A fixed now lets expect_reaction require banner_start to equal it.
        now = 100.0;
        // These are the names the banner subtitles quote, such as "knocked off by Bolt" for slot 5
        // or "you knocked off Zed" for slot 0.
        SDL_strlcpy(names[0], "Zed", sizeof names[0]);
        SDL_strlcpy(names[2], "Me", sizeof names[2]);
        SDL_strlcpy(names[5], "Bolt", sizeof names[5]);
        SDL_strlcpy(names[7], "Ada", sizeof names[7]);
    }
    void TearDown() override
    {
        gamepad = nullptr;
        reset_effects_and_hud_state();
        ClientTest::TearDown();
    }
};

// Counts particles whose life is still positive; dead entries stay in the table with life at or
// below zero.
int live_particles()
{
    int n = 0;
    for (const Particle &p : particles) {
        n += p.life > 0.0f ? 1 : 0;
    }
    return n;
}

// Counts the entries of any effect table whose t field effect_live reports as live; used for
// rings, ghosts and popups.
template <typename Table>
int live_timed(const Table &table)
{
    int n = 0;
    for (const auto &e : table) {
        n += effect_live(e.t) ? 1 : 0;
    }
    return n;
}

// Returns the first live popup in table order, or nullptr when none is live.
const Popup *first_popup()
{
    for (const Popup &p : popups) {
        if (effect_live(p.t)) {
            return &p;
        }
    }
    return nullptr;
}

// The one sound a row expects: which effect, and the gain and pitch it was played at.
struct Sound {
    SfxId id;
    float gain, pitch;
};

// What one event should leave behind; a field left at its default means that effect must be
// absent, so an empty Expected demands no reaction at all.
struct Expected {
    std::optional<Sound> sound = std::nullopt;
    std::optional<Rumble> rumble = std::nullopt;
    const char *title = nullptr; // no banner when null
    const char *subtitle = nullptr;
    int particles = 0, rings = 0, ghosts = 0;
    const char *popup = nullptr; // "*" for any impact word
    float popup_size = 0.0f;
    float shake = 0.0f, hitstop = 0.0f, flash = 0.0f, wobble = 0.0f, overdrive = 0.0f;
    int blasts = 0;
    SDL_FColor tint = {}; // the flash colour, when there is a flash
};

constexpr SDL_FColor WHITE_TINT = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr SDL_FColor RED_TINT = {1.0f, 0.3f, 0.3f, 1.0f};

// One table row: a label for the trace, the slot the client plays as (-1 for none), the event fed
// in and its expected reaction.
struct Case {
    const char *what;
    int me;
    GameEvent event;
    Expected want;
};

// Builds an expected rumble aimed at FAKE_PAD, since expect_reaction compares the pad as well.
Rumble rumble_of(uint16_t low, uint16_t high, uint32_t ms)
{
    return Rumble{FAKE_PAD, low, high, ms};
}

// Compares the recorders and globals with c.want, and SCOPED_TRACE tags every failure with the
// row's label. Sound and rumble require exactly one recording, so a reaction that fires twice
// fails just as one that fires nothing does.
void expect_reaction(const Case &c)
{
    SCOPED_TRACE(c.what);
    const Expected &w = c.want;
    if (w.sound) {
        ASSERT_EQ(HookRecorder::played.size(), 1u);
        EXPECT_EQ(HookRecorder::played[0].id, w.sound->id);
        EXPECT_FLOAT_EQ(HookRecorder::played[0].gain, w.sound->gain);
        EXPECT_FLOAT_EQ(HookRecorder::played[0].pitch, w.sound->pitch);
    } else {
        EXPECT_TRUE(HookRecorder::played.empty());
    }
    if (w.rumble) {
        ASSERT_EQ(HookRecorder::rumbles.size(), 1u);
        EXPECT_EQ(HookRecorder::rumbles[0].pad, FAKE_PAD);
        EXPECT_EQ(HookRecorder::rumbles[0].low, w.rumble->low);
        EXPECT_EQ(HookRecorder::rumbles[0].high, w.rumble->high);
        EXPECT_EQ(HookRecorder::rumbles[0].ms, w.rumble->ms);
    } else {
        EXPECT_TRUE(HookRecorder::rumbles.empty());
    }
    // A banner must start at now and end later; with no banner the title must be empty and
    // banner_end still 0.
    if (w.title) {
        EXPECT_STREQ(banner_title, w.title);
        EXPECT_STREQ(banner_subtitle, w.subtitle);
        EXPECT_EQ(banner_start, now);
        EXPECT_GT(banner_end, now);
    } else {
        EXPECT_EQ(banner_title[0], '\0');
        EXPECT_EQ(banner_end, 0.0);
    }
    EXPECT_EQ(live_particles(), w.particles);
    EXPECT_EQ(live_timed(shock_rings), w.rings);
    EXPECT_EQ(live_timed(ghosts), w.ghosts);
    const Popup *popup = first_popup();
    if (w.popup) {
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(live_timed(popups), 1);
        // "*" accepts any of the five impact words, since the choice rests on a random draw.
        if (std::string(w.popup) == "*") {
            const std::string word = popup->text;
            EXPECT_TRUE(word == "POW!" || word == "CLANK!" || word == "BONK!" || word == "ZAP!" || word == "WHAM!")
                << word;
        } else {
            EXPECT_STREQ(popup->text, w.popup);
        }
        EXPECT_EQ(popup->size, w.popup_size);
    } else {
        EXPECT_EQ(popup, nullptr);
    }
    EXPECT_FLOAT_EQ(shake, w.shake);
    EXPECT_FLOAT_EQ(hitstop, w.hitstop);
    EXPECT_FLOAT_EQ(flash, w.flash);
    // The tint is compared only when a flash is expected.
    if (w.flash > 0.0f) {
        EXPECT_EQ(flash_colour.r, w.tint.r);
        EXPECT_EQ(flash_colour.g, w.tint.g);
        EXPECT_EQ(flash_colour.b, w.tint.b);
    }
    EXPECT_FLOAT_EQ(hit_wobble, w.wobble);
    EXPECT_FLOAT_EQ(overdrive_flash, w.overdrive);
    EXPECT_EQ(my_blasts, w.blasts);
}

TEST_F(Reactions, EachKindReactsForTheLocalPlayerAndForOthers)
{
    // Blast pitches are scaled by a jitter in [0.92, 1.08]; with R = 0.25 it is 0.92 + 0.25 × 0.16
    // = 0.96.
    const float jitter_blast = 0.92f + R * (1.08f - 0.92f);
    // Each event is a kind, two slot bytes and two floats. For a blast the second byte is its
    // strength, 255 full and 0 weakest; a hit names attacker then victim, a ring-out the fallen
    // player then the knocker, a bounty the dethroned player then the taker. The local player
    // hears and feels more: a full blast plays at gain 0.9 for me and 0.4 for others, and shakes
    // 1.4 × 0.35 against 1.4 × 0.12.
    const Case cases[] = {
        {"my full blast",
         ME,
         {EVENT_BLAST, ME, 255, 1, 1},
         {.sound = Sound{SFX_BLAST, 0.9f, 0.9f * jitter_blast},
          .rumble = rumble_of(39321, 19660, 120),
          .particles = 30,
          .rings = 1,
          .shake = 1.4f * 0.35f,
          .blasts = 1}},
        {"another's weakest blast",
         ME,
         {EVENT_BLAST, 5, 0, 1, 1},
         {.sound = Sound{SFX_BLAST, 0.2f, 1.2f * jitter_blast}, .particles = 10, .rings = 1, .shake = 0.4f * 0.12f}},
        {"my weakest blast rumbles only high",
         ME,
         {EVENT_BLAST, ME, 0, 1, 1},
         {.sound = Sound{SFX_BLAST, 0.45f, 1.2f * jitter_blast},
          .rumble = rumble_of(0, 19660, 120),
          .particles = 10,
          .rings = 1,
          .shake = 0.4f * 0.35f,
          .blasts = 1}},
        {"a blast without a slot of my own",
         -1,
         {EVENT_BLAST, 0, 255, 1, 1},
         {.sound = Sound{SFX_BLAST, 0.4f, 0.9f * jitter_blast}, .particles = 30, .rings = 1, .shake = 1.4f * 0.12f}},
        {"I am hit",
         ME,
         {EVENT_HIT, 5, ME, 1, 1},
         {.sound = Sound{SFX_HIT, 0.9f, 0.85f + R * 0.3f},
          .rumble = rumble_of(52428, 39321, 160),
          .particles = 14,
          .shake = 0.5f,
          .hitstop = 0.07f,
          .flash = 0.25f,
          .wobble = 1.0f,
          .tint = WHITE_TINT}},
        {"I hit",
         ME,
         {EVENT_HIT, ME, 5, 1, 1},
         {.sound = Sound{SFX_HIT, 0.9f, 0.85f + R * 0.3f},
          .particles = 14,
          .popup = "*",
          .popup_size = 18.0f,
          .hitstop = 0.04f}},
        {"others hit",
         ME,
         {EVENT_HIT, 5, 7, 1, 1},
         {.sound = Sound{SFX_HIT, 0.35f, 0.85f + R * 0.3f}, .particles = 14}},
        {"I am knocked off by Bolt",
         ME,
         {EVENT_RING_OUT, ME, 5, 1, 1},
         {.sound = Sound{SFX_RING_OUT, 1.0f, 0.95f + R * 0.1f},
          .rumble = rumble_of(65535, 13107, 300),
          .title = "OOPS!",
          .subtitle = "knocked off by Bolt",
          .particles = 30,
          .ghosts = 1,
          .popup = "+3",
          .popup_size = 16.0f,
          .shake = 0.7f,
          .flash = 0.5f,
          .tint = RED_TINT}},
        {"I fall off alone",
         ME,
         {EVENT_RING_OUT, ME, NO_PLAYER, 1, 1},
         {.sound = Sound{SFX_RING_OUT, 1.0f, 0.95f + R * 0.1f},
          .rumble = rumble_of(65535, 13107, 300),
          .title = "OOPS!",
          .subtitle = "you fell off! -1",
          .particles = 30,
          .ghosts = 1,
          .shake = 0.7f,
          .flash = 0.5f,
          .tint = RED_TINT}},
        {"I knock Bolt off",
         ME,
         {EVENT_RING_OUT, 5, ME, 1, 1},
         {.sound = Sound{SFX_RING_OUT, 1.0f, 0.95f + R * 0.1f},
          .title = "RING OUT!",
          .subtitle = "you knocked off Bolt",
          .particles = 30,
          .ghosts = 1,
          .popup = "+3",
          .popup_size = 26.0f,
          .shake = 0.7f}},
        {"Ada knocks Bolt off",
         ME,
         {EVENT_RING_OUT, 5, 7, 1, 1},
         {.sound = Sound{SFX_RING_OUT, 0.45f, 0.95f + R * 0.1f},
          .particles = 30,
          .ghosts = 1,
          .popup = "+3",
          .popup_size = 16.0f,
          .shake = 0.25f}},
        {"a short message: slot 0 knocked off by slot 0, which is me",
         0,
         {EVENT_RING_OUT, 0, 0, 0, 0},
         {.sound = Sound{SFX_RING_OUT, 1.0f, 0.95f + R * 0.1f},
          .rumble = rumble_of(65535, 13107, 300),
          .title = "RING OUT!",
          .subtitle = "you knocked off Zed",
          .particles = 30,
          .ghosts = 1,
          .popup = "+3",
          .popup_size = 26.0f,
          .shake = 0.7f,
          .flash = 0.5f,
          .tint = RED_TINT}},
        {"I take the bounty",
         ME,
         {EVENT_BOUNTY, 5, ME, 1, 1},
         {.title = "BOUNTY!", .subtitle = "you dethroned the leader: +2", .particles = 40}},
        {"Ada takes Bolt's bounty",
         ME,
         {EVENT_BOUNTY, 5, 7, 1, 1},
         {.title = "BOUNTY!", .subtitle = "Ada dethroned Bolt", .particles = 40}},
        {"my latch",
         ME,
         {EVENT_LATCH, ME, 0, 1, 1},
         {.sound = Sound{SFX_LATCH, 0.35f, 0.9f + R * 0.4f}, .particles = 4}},
        {"another's latch is silent", ME, {EVENT_LATCH, 5, 0, 1, 1}, {.particles = 4}},
        {"I overheat",
         ME,
         {EVENT_OVERHEAT, ME, 0, 1, 1},
         {.sound = Sound{SFX_OVERHEAT, 0.9f, 1.0f},
          .rumble = rumble_of(19660, 58981, 400),
          .title = "OVERHEAT!",
          .subtitle = "don't hold too long!",
          .particles = 36,
          .popup = "OVERHEAT!",
          .popup_size = 20.0f,
          .shake = 0.4f}},
        {"another overheats",
         ME,
         {EVENT_OVERHEAT, 5, 0, 1, 1},
         {.sound = Sound{SFX_OVERHEAT, 0.35f, 1.0f}, .particles = 36, .popup = "OVERHEAT!", .popup_size = 12.0f}},
        {"overdrive",
         ME,
         {EVENT_OVERDRIVE, 0, 0, 0, 0},
         {.sound = Sound{SFX_ROUND, 0.7f, 1.5f},
          .title = "OVERDRIVE!",
          .subtitle = "double points!",
          .overdrive = 1.0f}},
        {"I win",
         ME,
         {EVENT_ROUND_OVER, ME, 0, 0, 0},
         {.sound = Sound{SFX_ROUND, 0.8f, 1.0f}, .title = "YOU WIN!", .subtitle = ""}},
        {"Bolt wins",
         ME,
         {EVENT_ROUND_OVER, 5, 0, 0, 0},
         {.sound = Sound{SFX_ROUND, 0.8f, 1.0f}, .title = "Bolt wins!", .subtitle = ""}},
        {"nobody wins",
         ME,
         {EVENT_ROUND_OVER, NO_PLAYER, 0, 0, 0},
         {.sound = Sound{SFX_ROUND, 0.8f, 1.0f}, .title = "Round over", .subtitle = ""}},
        {"round start",
         ME,
         {EVENT_ROUND_START, 0, 0, 0, 0},
         {.sound = Sound{SFX_ROUND, 0.6f, 1.25f}, .title = "GO!", .subtitle = "hold to magnetize, release to blast"}},
        {"an award", ME, {EVENT_AWARD, 5, AWARD_HITS, 4, 0}, {}},
        {"kind 0", ME, {0, ME, ME, 1, 1}, {}},
        {"kind 11", ME, {11, ME, ME, 1, 1}, {}},
        {"kind 255", ME, {255, ME, ME, 1, 1}, {}},
    };
    for (const Case &c : cases) {
        // SetUp runs again for every row so the recorders, effect tables and HUD state start
        // empty; my_slot is then replaced with the row's own slot.
        SetUp();
        my_slot = c.me;
        handle_game_event(c.event);
        expect_reaction(c);
    }
}

// With gamepad null no rumble is sent, while each of the four events still plays its sound.
TEST_F(Reactions, WithoutAGamepadNothingRumbles)
{
    gamepad = nullptr;
    for (GameEvent e : {GameEvent{EVENT_BLAST, ME, 200, 0, 0}, GameEvent{EVENT_HIT, 5, ME, 0, 0},
                        GameEvent{EVENT_RING_OUT, ME, 5, 0, 0}, GameEvent{EVENT_OVERHEAT, ME, 0, 0, 0}}) {
        handle_game_event(e);
    }
    EXPECT_TRUE(HookRecorder::rumbles.empty());
    EXPECT_EQ(HookRecorder::played.size(), 4u);
}

// A ring-out reads the newest stored snapshot: at round_time 75 the local knocker's points double
// from +3 to +6, and the ghost drifts with the fallen robot.
TEST_F(Reactions, RingOutReadsTheNewestSnapshotForDriftAndDoublePoints)
{
    Snapshot &newest = snapshots[0];
    newest.round_time = 75.0f;
    newest.present[5] = 1;
    newest.players[5].vx = 4.0f;
    newest.players[5].vy = -2.0f;
    snapshot_count = 1;

    handle_game_event({EVENT_RING_OUT, 5 + 16, ME, 3, 4}); // slot bytes above 15 use their low bits
    // The ghost drifts at half the fallen robot's velocity, (4, -2) becoming (2, -1), and starts
    // at the event's x of 3.
    EXPECT_EQ(ghosts[0].vx, 2.0f);
    EXPECT_EQ(ghosts[0].vy, -1.0f);
    EXPECT_EQ(ghosts[0].x, 3.0f);
    EXPECT_STREQ(popups[0].text, "+6");
    // The popup starts 0.4 above the event's y.
    EXPECT_EQ(popups[0].y, 4.0f - 0.4f);
    EXPECT_STREQ(banner_subtitle, "you knocked off Bolt");
    // The particles take the fallen player's colour.
    EXPECT_EQ(particles[0].colour.r, player_colours[5].r);
    EXPECT_EQ(particles[0].colour.g, player_colours[5].g);

    // Others' points stay "+3" in overdrive, in the knocker's colour.
    handle_game_event({EVENT_RING_OUT, 0, 7, 0, 0});
    EXPECT_STREQ(popups[1].text, "+3");
    EXPECT_EQ(popups[1].colour.g, player_colours[7].g);
    // A fallen player absent from the snapshot falls without drift.
    EXPECT_EQ(ghosts[1].vx, 0.0f);
    EXPECT_EQ(ghosts[1].vy, 0.0f);
}

// An attacker's hitstop replaces the current one, so 0.5 drops to 0.04 rather than growing.
TEST_F(Reactions, AnAttackersHitstopIsSetNotAdded)
{
    hitstop = 0.5f;
    handle_game_event({EVENT_HIT, ME, 5, 0, 0});
    EXPECT_EQ(hitstop, 0.04f);
    // Hitting myself: the victim's freeze, then the attacker's.
    handle_game_event({EVENT_HIT, ME, ME, 0, 0});
    EXPECT_EQ(hitstop, 0.04f);
    // The flash shows the victim branch ran before the attacker's 0.04 overwrote its 0.07.
    EXPECT_EQ(flash, 0.25f);
}

TEST_F(Reactions, ImpactWordIsDrawnAfterTheParticlesRandomNumbers)
{
    SDL_srand(777);
    // The word is picked with SDL_rand(5) after the hit's 14 particles have each taken four
    // SDL_randf draws, so the test replays those 56 draws from the seed and then picks the word
    // itself.
    for (int i = 0; i < 14 * 4; ++i) {
        SDL_randf();
    }
    const char *const words[] = {"POW!", "CLANK!", "BONK!", "ZAP!", "WHAM!"};
    const char *expected = words[SDL_rand(5)];
    // Reseeding makes handle_game_event consume the very stream just replayed.
    SDL_srand(777);
    handle_game_event({EVENT_HIT, ME, 5, 0, 0});
    const Popup *popup = first_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_STREQ(popup->text, expected);
}

// Only the local player's blasts count, so six blasts leave my_blasts at 3; from then the round
// start banner drops its beginner hint, which the table shows with my_blasts at 0.
TEST_F(Reactions, GoesWithoutTheBeginnersSubtitleFromTheThirdBlast)
{
    for (int i = 0; i < 3; ++i) {
        handle_game_event({EVENT_BLAST, ME, 100, 0, 0});
        handle_game_event({EVENT_BLAST, 5, 100, 0, 0});
    }
    EXPECT_EQ(my_blasts, 3);
    handle_game_event({EVENT_ROUND_START, 0, 0, 0, 0});
    EXPECT_STREQ(banner_title, "GO!");
    EXPECT_STREQ(banner_subtitle, "");
}

TEST_F(Reactions, AwardsFillFourAndEmptyAtRoundOverAndStart)
{
    // Five awards arrive with slot bytes 200 to 204 and counts 3.9 to 7.9; only the first four are
    // kept and counts are truncated, so awards[0] holds 3 and awards[3] holds 6.
    for (uint8_t k = 0; k < 5; ++k) {
        handle_game_event({EVENT_AWARD, static_cast<uint8_t>(200 + k), k, 3.9f + k, 0});
    }
    ASSERT_EQ(award_count, 4);
    // The award's slot byte is kept as sent, unlike a ring-out's slot byte, which is reduced to
    // its low bits.
    EXPECT_EQ(awards[0].slot, 200);
    EXPECT_EQ(awards[0].category, 0);
    EXPECT_EQ(awards[0].count, 3);
    EXPECT_EQ(awards[3].count, 6);

    for (uint8_t kind : {EVENT_ROUND_OVER, EVENT_ROUND_START}) {
        // Both round over and round start clear the list, whatever it held.
        award_count = 2;
        handle_game_event({kind, 0, 0, 0, 0});
        EXPECT_EQ(award_count, 0) << int(kind);
    }

    // Counts the host sends out of range or not a number are kept as 0.
    for (float count : {NAN, INFINITY, -1e20f, 3e9f}) {
        award_count = 0;
        handle_game_event({EVENT_AWARD, 1, 1, count, 0});
        // 3e9 lies above the 32-bit int range and -1e20 far below it; both read as 0, like NaN and
        // infinity.
        EXPECT_EQ(awards[0].count, 0) << count;
    }
}

// With every table full, a new ring or ghost is dropped and every existing entry keeps its t,
// while a new popup overwrites the entry with the largest t, index 9 at 0.6, and restarts it at
// 0.001. Particles are kept at life 5 so that table is full too.
TEST_F(Reactions, FullEffectTablesDropOrReuseAsTheyShould)
{
    for (Particle &p : particles) {
        p.life = 5.0f;
    }
    for (ShockRing &r : shock_rings) {
        r.t = 0.5f;
    }
    for (Ghost &g : ghosts) {
        g.t = 0.5f;
    }
    for (int i = 0; i < MAX_POPUPS; ++i) {
        popups[i].t = 0.2f;
    }
    popups[9].t = 0.6f;
    handle_game_event({EVENT_BLAST, 5, 255, 8, 8});
    handle_game_event({EVENT_RING_OUT, 5, 7, 8, 8});
    for (const ShockRing &r : shock_rings) {
        EXPECT_EQ(r.t, 0.5f);
    }
    for (const Ghost &g : ghosts) {
        EXPECT_EQ(g.t, 0.5f);
    }
    EXPECT_STREQ(popups[9].text, "+3");
    EXPECT_EQ(popups[9].t, 0.001f);
}

} // namespace
