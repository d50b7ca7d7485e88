// Screen effect tables and scalars: spawning into fixed tables, reuse when full, decay.
#include <gtest/gtest.h>

#include <SDL3/SDL_stdinc.h>

#include <cmath>
#include <string>

#include "effects_fixture.h"

namespace {

// Only the blue and alpha channels of this colour are checked after a spawn; the values themselves
// carry no meaning.
constexpr SDL_FColor BLUE = {0.1f, 0.2f, 0.9f, 0.5f};

// The effect tables and HUD scalars are globals, so they are reset both before and after each test
// to keep one test's entries from leaking into the next.
class EffectsTest : public ::testing::Test {
protected:
    void SetUp() override { reset_effects_and_hud_state(); }
    void TearDown() override { reset_effects_and_hud_state(); }
};

// Counts entries with life above zero; a life of exactly 0 or below counts as free, which the
// burst test relies on.
int live_particles()
{
    int n = 0;
    for (const Particle &p : particles) {
        n += p.life > 0.0f ? 1 : 0;
    }
    return n;
}

TEST_F(EffectsTest, ParticleTakesFourDrawsInOrderForAngleSpeedLifeAndSize)
{
    // Seeding and drawing five values records the exact sequence spawn_particles will see after
    // reseeding with the same seed; the fifth value proves nothing beyond four draws was taken.
    SDL_srand(1234);
    const float r_angle = SDL_randf();
    const float r_speed = SDL_randf();
    const float r_life = SDL_randf();
    const float r_size = SDL_randf();
    const float after = SDL_randf();

    SDL_srand(1234);
    spawn_particles(1, 2.0f, -3.0f, 10.0f, 0.5f, 0.2f, BLUE);
    const Particle &p = particles[0];
    // The angle is a full turn times the first draw, and the speed is 20 % to 100 % of the given
    // speed; for example, a speed draw of 0.5 gives 10 × (0.2 + 0.4) = 6.
    const float angle = 6.2831855f * r_angle;
    const float speed = 10.0f * (0.2f + r_speed * 0.8f);
    EXPECT_FLOAT_EQ(p.vx, std::cos(angle) * speed);
    EXPECT_FLOAT_EQ(p.vy, std::sin(angle) * speed);
    // Life spans 0.6 to just under 1.0 of max_life, and size spans 0.6 to 1.2 of the size
    // argument.
    EXPECT_FLOAT_EQ(p.life, 0.5f * (0.6f + r_life * 0.39999998f));
    EXPECT_FLOAT_EQ(p.max_life, 0.5f);
    EXPECT_FLOAT_EQ(p.size, 0.2f * (0.6f + r_size * 0.6f));
    EXPECT_EQ(p.x, 2.0f);
    EXPECT_EQ(p.y, -3.0f);
    EXPECT_EQ(p.colour.b, BLUE.b);
    EXPECT_EQ(p.colour.a, BLUE.a);
    EXPECT_EQ(SDL_randf(), after) << "exactly four draws for one particle";
}

TEST_F(EffectsTest, BurstFillsOnlyFreeEntriesAndDrawsNothingForDroppedOnes)
{
    // With every life set to 1.0 the table has no free entry, so a burst of ten must spawn nothing
    // and consume no random draws.
    for (Particle &p : particles) {
        p.life = 1.0f;
    }
    SDL_srand(99);
    const float first = SDL_randf();
    SDL_srand(99);
    spawn_particles(10, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, BLUE);
    EXPECT_EQ(live_particles(), MAX_PARTICLES);
    EXPECT_EQ(SDL_randf(), first) << "a full table leaves the generator untouched";

    // Three free entries, spent in two ways (life exactly 0 and below 0).
    particles[5].life = 0.0f;
    particles[700].life = -0.1f;
    particles[1023].life = 0.0f;
    // Only three of the ten particles find a place; the other seven are dropped, and the table
    // ends exactly full again.
    spawn_particles(10, 4.0f, 4.0f, 1.0f, 1.0f, 1.0f, BLUE);
    EXPECT_EQ(live_particles(), MAX_PARTICLES);
    // Index 1023 is included so the free-entry search is shown to reach the table's last entry.
    for (int i : {5, 700, 1023}) {
        EXPECT_EQ(particles[i].x, 4.0f) << i;
    }
}

TEST_F(EffectsTest, RingsAndGhostsTakeTheFirstFreeEntryAndDropWhenAllAreLive)
{
    // A ring at t = 1.0 counts as spent and one at 0.5 as live, so the spawn takes index 1 and
    // restarts it at t = 0.001.
    shock_rings[0].t = 0.5f;
    shock_rings[1].t = 1.0f; // spent: free again
    spawn_shock_ring(1.0f, 2.0f, 3.6f, BLUE);
    EXPECT_EQ(shock_rings[1].t, 0.001f);
    EXPECT_EQ(shock_rings[1].max_radius, 3.6f);
    EXPECT_EQ(shock_rings[0].t, 0.5f);
    // With every ring live, the spawn is dropped rather than overwriting an entry, so no ring ends
    // up at x = 9.
    for (ShockRing &r : shock_rings) {
        r.t = 0.5f;
    }
    spawn_shock_ring(9.0f, 9.0f, 1.0f, BLUE);
    for (const ShockRing &r : shock_rings) {
        EXPECT_NE(r.x, 9.0f);
    }

    ghosts[0].t = 0.2f;
    spawn_ghost(200, 1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(ghosts[1].slot, 200);
    EXPECT_EQ(ghosts[1].t, 0.001f);
    EXPECT_EQ(ghosts[1].vy, 4.0f);
    // A ghost at t = 0.9 still counts as live, so this spawn finds no free entry either.
    for (Ghost &g : ghosts) {
        g.t = 0.9f;
    }
    spawn_ghost(3, 7.0f, 7.0f, 0.0f, 0.0f);
    for (const Ghost &g : ghosts) {
        EXPECT_NE(g.x, 7.0f);
    }
}

TEST_F(EffectsTest, FullPopupTableReplacesTheTextFurthestAlongLowestIndexOnTies)
{
    // Ordinary entries sit between 0.10 and 0.14. Entries 7 and 12 tie at 0.8 as furthest along,
    // so the lower index, 7, is replaced first. Once 7 restarts at 0.001, entry 12 becomes the
    // furthest one and is replaced next.
    for (int i = 0; i < MAX_POPUPS; ++i) {
        popups[i].t = 0.1f + 0.01f * static_cast<float>(i % 5);
    }
    popups[7].t = 0.8f;
    popups[12].t = 0.8f;
    spawn_popup(1.0f, 1.0f, "POW!", BLUE, 18.0f);
    EXPECT_STREQ(popups[7].text, "POW!");
    EXPECT_EQ(popups[7].t, 0.001f);
    EXPECT_EQ(popups[12].t, 0.8f);
    spawn_popup(2.0f, 2.0f, "ZAP!", BLUE, 18.0f);
    EXPECT_STREQ(popups[12].text, "ZAP!");
}

TEST_F(EffectsTest, PopupTextIsCutTo23CharactersAndClearsTheOldText)
{
    // The text buffer is filled with 'x' and left without a terminator, so the test shows that
    // spawning clears the old bytes and ends with a zero.
    std::memset(popups[0].text, 'x', sizeof popups[0].text);
    spawn_popup(0.0f, 0.0f, "ab", BLUE, 12.0f);
    EXPECT_STREQ(popups[0].text, "ab");
    EXPECT_EQ(popups[0].text[POPUP_TEXT_SIZE - 1], '\0');

    const std::string longer(40, 'k');
    // Popup 0 is live again after the previous spawn, so this spawn lands in popup 1; the 40
    // characters are cut to 23.
    spawn_popup(0.0f, 0.0f, longer.c_str(), BLUE, 12.0f);
    EXPECT_EQ(std::string(popups[1].text), longer.substr(0, 23));
}

TEST_F(EffectsTest, DecayClampsShakeBeforeLoweringItAndLowersEveryScalar)
{
    // Shake is first clamped from 3.0 to 1.2 and then lowered at 2.5 per second, giving 0.95.
    // Flash falls 2 per second, hit_wobble 3 per second and overdrive_flash 1.5 per second. With
    // no hitstop, decay_effects returns the step unchanged.
    shake = 3.0f;
    flash = 0.25f;
    hit_wobble = 1.0f;
    overdrive_flash = 1.0f;
    const float dt = 0.1f;
    EXPECT_EQ(decay_effects(dt), dt);
    EXPECT_FLOAT_EQ(shake, 1.2f - 2.5f * dt);
    EXPECT_FLOAT_EQ(flash, 0.05f);
    EXPECT_FLOAT_EQ(hit_wobble, 0.7f);
    EXPECT_FLOAT_EQ(overdrive_flash, 0.85f);

    // A one-second step would take every scalar below zero, but each one stops at exactly 0.
    decay_effects(1.0f);
    EXPECT_EQ(shake, 0.0f);
    EXPECT_EQ(flash, 0.0f);
    EXPECT_EQ(hit_wobble, 0.0f);
    EXPECT_EQ(overdrive_flash, 0.0f);
}

TEST_F(EffectsTest, HitstopFreezesFramesUntilTheRealStepsUseItUp)
{
    struct Case {
        float hitstop;
        int frozen;
    };
    const float dt = 1.0f / 60.0f;
    // The remaining time runs 0.07, 0.0533, 0.0367, 0.02, 0.0033 and then −0.0133. Every call that
    // starts with time left returns 0, which gives five frozen frames; the 0.04 case freezes for
    // three.
    for (const Case &c : {Case{0.07f, 5}, Case{0.04f, 3}}) {
        hitstop = c.hitstop;
        int frozen = 0;
        while (decay_effects(dt) == 0.0f) {
            ++frozen;
            // This guards against an endless loop if decay_effects never returns a non-zero step.
            ASSERT_LT(frozen, 100);
        }
        EXPECT_EQ(frozen, c.frozen) << c.hitstop;
        EXPECT_LE(hitstop, 0.0f);
    }
    // The step that uses up the hitstop leaves the remainder below zero instead of clamping it:
    // 0.07 − 5/60 ≈ −0.0133.
    hitstop = 0.07f;
    for (int i = 0; i < 5; ++i) {
        decay_effects(dt);
    }
    EXPECT_NEAR(hitstop, -0.0133f, 0.0001f);
}

} // namespace
