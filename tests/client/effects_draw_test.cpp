// Advancing and drawing the screen effects, read from the capture.
#include <cmath>
#include <cstring>
#include <utility>

#include "client/effects_draw.h"
#include "client/player_colours.h"
#include "draw_fixture.h"
#include "effects_fixture.h"

namespace {

// The tolerance for world-unit positions drawn at the identity view.
constexpr float EPS = 1e-4f;

// The effect pools, flashes and HUD are globals, so they are zeroed both before and after each
// test to keep entries from leaking between tests.
class EffectsDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_effects_and_hud_state();
        view = View{0.0f, 0.0f, 1.0f};
    }
    void TearDown() override { reset_effects_and_hud_state(); }
    CaptureScope capture_;
};

float vertex_distance(const SDL_Vertex &v, float cx, float cy)
{
    return std::hypot(v.position.x - cx, v.position.y - cy);
}

// At t = 0.5 the ghost is an octagon of radius 0.3 turned 6.0 rad, in player colour 4 at half
// brightness. A step of 0.1 moves t to 0.64, a rate of 1.4 per second, and x by vx × dt.
TEST_F(EffectsDraw, GhostShrinksSpinsAndDarkensAsItFalls)
{
    ghosts[0] = Ghost{2.0f, 3.0f, 1.0f, -1.0f, 0.5f, 16 + 4};
    draw_ghosts(0.0f);
    ASSERT_EQ(captured_count(), 1);
    const DrawRecord &octagon = captured(0);
    ASSERT_EQ(octagon.vertex_count, 9);
    const SDL_Vertex &corner = captured_vertex(octagon, 1);
    EXPECT_NEAR(corner.position.x, 2.0f + 0.3f * std::cos(6.0f), EPS);
    EXPECT_NEAR(corner.position.y, 3.0f + 0.3f * std::sin(6.0f), EPS);
    EXPECT_FLOAT_EQ(corner.color.r, player_colours[4].r * 0.5f);
    EXPECT_FLOAT_EQ(corner.color.g, player_colours[4].g * 0.5f);
    EXPECT_EQ(corner.color.a, 1.0f);

    sink_capture_reset();
    draw_ghosts(0.1f);
    const Ghost &g = ghosts[0];
    EXPECT_FLOAT_EQ(g.t, 0.64f);
    EXPECT_FLOAT_EQ(g.x, 2.1f);
    // The vertical speed is vy + 6t, worked out after t advances: −1 + 3.84, times 0.1.
    EXPECT_FLOAT_EQ(g.y, 3.0f + (-1.0f + 6.0f * 0.64f) * 0.1f); // with the advanced t
    EXPECT_EQ(captured_count(), 1);

    // Past the end: nothing drawn, and the entry is free.
    sink_capture_reset();
    // Then 0.95 + 0.14 goes past 1. The ghost is not drawn, and effect_live then reports the slot
    // as free.
    ghosts[0].t = 0.95f;
    draw_ghosts(0.1f);
    EXPECT_EQ(captured_count(), 0);
    EXPECT_FALSE(effect_live(ghosts[0].t));
}

// Position moves by the velocity before it is damped: 1 + 10 × 0.1 = 2 and 1 − 0.5 = 0.5. Then
// both velocity components are scaled by 0.7. Life drops by dt to 0.4, and the disc's alpha is the
// colour's 0.8 times that life.
TEST_F(EffectsDraw, ParticlesMoveWithTheOldVelocityThenSlowAndFade)
{
    particles[3] = Particle{1.0f, 1.0f, 10.0f, -5.0f, 0.5f, 1.0f, 0.2f, SDL_FColor{0.2f, 0.4f, 0.6f, 0.8f}};
    draw_particles(0.1f);
    const Particle &p = particles[3];
    EXPECT_FLOAT_EQ(p.life, 0.4f);
    EXPECT_FLOAT_EQ(p.x, 2.0f);
    EXPECT_FLOAT_EQ(p.y, 0.5f);
    EXPECT_FLOAT_EQ(p.vx, 7.0f);
    EXPECT_FLOAT_EQ(p.vy, -3.5f);
    ASSERT_EQ(captured_count(), 1);
    const DrawRecord &disc = captured(0);
    ASSERT_EQ(disc.vertex_count, 33);
    EXPECT_FLOAT_EQ(captured_vertex(disc, 0).color.a, 0.8f * 0.4f);
    EXPECT_NEAR(vertex_distance(captured_vertex(disc, 5), 2.0f, 0.5f), 0.2f, EPS);

    // A step of 0 moves and ages nothing but still draws every live particle.
    particles[900] = particles[3];
    sink_capture_reset();
    draw_particles(0.0f);
    EXPECT_EQ(captured_count(), 2);
    EXPECT_FLOAT_EQ(particles[3].life, 0.4f);
    EXPECT_FLOAT_EQ(particles[3].x, 2.0f);
}

// One draw call draws the whole ring: 98 = 2 × 48 + 2 vertices and 288 = 6 × 48 indices. The
// centre is world (1, −1).
TEST_F(EffectsDraw, ShockRingIsOneBandOf48Segments)
{
    view = View{100.0f, 200.0f, 10.0f}; // offset_y, offset_x, scale
    shock_rings[2] = ShockRing{1.0f, -1.0f, 0.5f, 3.6f, SDL_FColor{0.725f, 0.875f, 1.0f, 1.0f}};
    draw_shock_rings(0.0f);
    ASSERT_EQ(captured_count(), 1);
    const DrawRecord &band = captured(0);
    ASSERT_EQ(band.vertex_count, 98);
    ASSERT_EQ(band.index_count, 288);
    const float cx = 1.0f * 10.0f + 200.0f;
    const float cy = -1.0f * 10.0f + 100.0f;
    // Radius 2.7, width 0.215, alpha 0.4 at t = 0.5.
    for (int k = 0; k < 98; k += 2) {
        // Even vertices are the outer edge and odd ones the inner, each half of 0.215 from radius
        // 2.7, times the scale of 10.
        EXPECT_NEAR(vertex_distance(captured_vertex(band, k), cx, cy), (2.7f + 0.1075f) * 10.0f, 1e-3f) << k;
        EXPECT_NEAR(vertex_distance(captured_vertex(band, k + 1), cx, cy), (2.7f - 0.1075f) * 10.0f, 1e-3f) << k;
    }
    EXPECT_NEAR(captured_vertex(band, 0).position.x, cx + 28.075f, 1e-3f);
    EXPECT_NEAR(captured_vertex(band, 0).position.y, cy, 1e-3f);
    // Pair 48 repeats pair 0 at angle 2π, so the band closes through its vertices rather than by
    // wrapping its indices. This is why the last index is 96.
    EXPECT_NEAR(captured_vertex(band, 96).position.x, captured_vertex(band, 0).position.x, 1e-3f);
    const SDL_Vertex &v = captured_vertex(band, 37);
    EXPECT_FLOAT_EQ(v.color.a, 0.4f);
    EXPECT_EQ(v.color.g, 0.875f);
    EXPECT_EQ(v.tex_coord.x, 0.0f);
    const int32_t first_two[] = {0, 1, 2, 1, 3, 2};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(captured_index(band, k), first_two[k]);
    }
    EXPECT_EQ(captured_index(band, 287), 96);

    sink_capture_reset();
    // A step of 0.2 moves t by 0.7, from 0.5 to 1.2.
    draw_shock_rings(0.2f); // t reaches 1.2: shown no more
    EXPECT_EQ(captured_count(), 0);
}

// The size pops from 0.6 to 1.2 of its base over t 0 to 0.15, falls back to 1.0 by 0.25, then
// holds. Alpha stays 1 through 0.7 and is 0.5 at 0.85. The text rises 1.2 world units per unit of
// t. The drawn alpha comes from t, not from the given colour's 0.2.
TEST_F(EffectsDraw, FloatingTextPopsSettlesRisesAndFades)
{
    struct Case {
        float t;
        float scale, alpha;
    };
    const Case cases[] = {
        {0.001f, 0.6f + 0.6f * 0.001f / 0.15f, 1.0f},
        {0.15f, 1.2f, 1.0f},
        {0.2f, 1.1f, 1.0f},
        {0.25f, 1.0f, 1.0f},
        {0.7f, 1.0f, 1.0f},
        {0.85f, 1.0f, 0.5f},
    };
    view = View{50.0f, 10.0f, 20.0f};
    for (const Case &c : cases) {
        // Clearing the whole pool each case makes slot 0 the only live popup, so exactly one text
        // record is expected.
        std::memset(popups, 0, sizeof popups);
        popups[0] = Popup{1.0f, 2.0f, c.t, "+3", SDL_FColor{0.6f, 1.0f, 0.6f, 0.2f}, 20.0f};
        sink_capture_reset();
        draw_popups(0.0f);
        ASSERT_EQ(captured_count(), 1) << c.t;
        const DrawRecord &text = captured(0);
        EXPECT_STREQ(text.text, "+3");
        EXPECT_TRUE(text.centred);
        EXPECT_FLOAT_EQ(text.anchor_x, 1.0f * 20.0f + 10.0f);
        EXPECT_FLOAT_EQ(text.y, (2.0f - 1.2f * c.t) * 20.0f + 50.0f) << c.t;
        EXPECT_NEAR(text.size, 20.0f * c.scale, 1e-4f) << c.t;
        EXPECT_NEAR(text.colour.a, c.alpha, 1e-5f) << c.t;
        EXPECT_EQ(text.colour.g, 1.0f);
    }
    sink_capture_reset();
    popups[0].t = 0.99f;
    draw_popups(0.1f);
    EXPECT_EQ(captured_count(), 0);
}

TEST_F(EffectsDraw, FlashesFillTheWholeTargetScreenFlashFirst)
{
    // With both flash levels zero after reset, nothing is drawn at all.
    draw_flashes();
    EXPECT_EQ(captured_count(), 0);

    flash = 0.5f;
    flash_colour = SDL_FColor{1.0f, 0.3f, 0.3f, 1.0f};
    overdrive_flash = 1.0f;
    draw_flashes();
    ASSERT_EQ(captured_count(), 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(captured(k).kind, DrawKind::fill_rect);
        EXPECT_TRUE(captured(k).whole_target);
    }
    EXPECT_EQ(captured(0).colour.g, 0.3f);
    // The screen flash is drawn first, at 0.45 × flash = 0.225 alpha. The overdrive flash is drawn
    // after it in orange (1, 0.5, 0.2), at 0.3 × overdrive_flash.
    EXPECT_FLOAT_EQ(captured(0).colour.a, 0.225f);
    EXPECT_EQ(captured(1).colour.g, 0.5f);
    EXPECT_EQ(captured(1).colour.b, 0.2f);
    EXPECT_FLOAT_EQ(captured(1).colour.a, 0.3f);
}

// This checks the blend on real pixels. The test has no fixture, so it resets the globals itself,
// both before drawing and straight after.
TEST(EffectsDrawPixels, FlashesBlendOverEveryPixelOfTheTarget)
{
    reset_effects_and_hud_state();
    SoftwareTarget target(64, 48);
    ASSERT_TRUE(target.ok()) << SDL_GetError();
    SDL_SetRenderDrawColor(target.target(), 0, 0, 0, 255);
    SDL_RenderClear(target.target());
    flash = 1.0f;
    flash_colour = SDL_FColor{1.0f, 1.0f, 1.0f, 1.0f};
    overdrive_flash = 1.0f;
    draw_flashes();
    reset_effects_and_hud_state();
    SDL_Surface *pixels = target.read_back();
    ASSERT_NE(pixels, nullptr);
    // White at 0.45 over black, then orange (1, 0.5, 0.2) at 0.3 over that.
    const float white = 0.45f;
    const int want_r = static_cast<int>(std::lround(255.0f * (white * 0.7f + 0.3f)));
    const int want_g = static_cast<int>(std::lround(255.0f * (white * 0.7f + 0.5f * 0.3f)));
    const int want_b = static_cast<int>(std::lround(255.0f * (white * 0.7f + 0.2f * 0.3f)));
    // Two opposite corners and one interior point show the fill covers the whole target.
    for (const auto &[x, y] : {std::pair{0, 0}, std::pair{63, 47}, std::pair{31, 20}}) {
        const Rgba p = pixel_at(pixels, x, y);
        EXPECT_NEAR(p.r, want_r, 2) << x << "," << y;
        EXPECT_NEAR(p.g, want_g, 2) << x << "," << y;
        EXPECT_NEAR(p.b, want_b, 2) << x << "," << y;
    }
    SDL_DestroySurface(pixels);
}

} // namespace
