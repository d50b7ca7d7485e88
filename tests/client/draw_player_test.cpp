// Robots: the layers each state adds, the charge arc and heat, the size with speed and
// wobble, the magnet's fixed tip colours, the crown, the labels, and the generator draws
// made in their order.
#include <cmath>

#include "client/client_protocol.h"
#include "client/draw_player.h"
#include "client/effects.h"
#include "client/player_colours.h"
#include "draw_fixture.h"

namespace {

// With SetUp's View a world point (x, y) lands at pixel (200 + 10x, 100 + 10y), which every
// position check below uses.
constexpr float SCALE = 10.0f;

// Layers of a robot that is not charging, not stunned, without super magnet or crown.
enum Layer {
    // The values index geometry() in drawing order; a state that adds a layer before one of these
    // shifts it, so the indices hold only for the plain robot.
    SHADOW,
    PRONG_LEFT,
    TIP_LEFT,
    PRONG_RIGHT,
    TIP_RIGHT,
    OUTLINE,
    BODY,
    HIGHLIGHT,
    ANTENNA,
    LIGHT,
    EYE_LEFT,
    PUPIL_LEFT,
    EYE_RIGHT,
    PUPIL_RIGHT,
    RING, // the cooldown ring, when shown
};

// Counts particle slots with positive life; SetUp clears them all, so after one draw this is the
// number of steam particles spawned.
int32_t live_particles()
{
    int32_t n = 0;
    for (const Particle &p : particles) {
        n += p.life > 0.0f ? 1 : 0;
    }
    return n;
}

class DrawPlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The View's first offset moves y and the second moves x, as the expectations below show.
        view = View{100.0f, 200.0f, SCALE};
        my_slot = -1;
        hit_wobble = 0.0f;
        my_blasts = 0;
        for (Particle &p : particles) {
            p.life = 0.0f;
        }
        // Robot slot 3 is labelled "Rusty"; it sits at (2, -1) aiming along +x.
        SDL_strlcpy(names[3], "Rusty", sizeof names[3]);
        robot_ = PlayerState{};
        robot_.present = 1;
        robot_.alive = 1;
        robot_.slot = 3;
        robot_.x = 2.0f;
        robot_.y = -1.0f;
        robot_.aim_x = 1.0f;
        // Seeded so that the random jitter and steam in draw_player repeat from run to run.
        SDL_srand(7);
    }
    void TearDown() override
    {
        // Resets the module-wide state SetUp changed, so other suites start from the defaults.
        my_slot = -1;
        hit_wobble = 0.0f;
        my_blasts = 0;
        names[3][0] = '\0';
    }
    std::vector<const DrawRecord *> geometry() const { return captured_of(DrawKind::geometry); }
    // Distance in pixels from a fan's centre vertex to its first corner.
    static float fan_radius(const DrawRecord &fan)
    {
        // A fan's vertex 0 is its centre and vertex 1 its first rim point.
        const SDL_Vertex &c = captured_vertex(fan, 0);
        const SDL_Vertex &k = captured_vertex(fan, 1);
        return std::hypot(k.position.x - c.position.x, k.position.y - c.position.y);
    }
    // Capture starts when the fixture is built and ends when it is destroyed; tests call
    // sink_capture_reset between draws.
    CaptureScope capture_;
    PlayerState robot_;
};

TEST_F(DrawPlayer, EachStateAddsItsLayers)
{
    struct Case {
        const char *what;
        bool local, charging, super_magnet, stunned, leader;
        float charge_time, cooldown;
        int32_t blasts;
        int32_t geometry_calls, texts;
    };
    // The plain robot has 14 layers; a cooldown ring is added only for the local robot, charging
    // adds 2 and a crown 4, so "everything at once" is 14 + 2 + 4 + 1 for super magnet = 21. The
    // second text is the marker, shown to the local robot under three blasts.
    const Case cases[] = {
        {"another robot at rest", false, false, false, false, false, 0, 0, 0, 14, 1},
        {"another robot cooling down", false, false, false, false, false, 0, 0.5f, 0, 14, 1},
        {"the local beginner", true, false, false, false, false, 0, 0, 2, 14, 2},
        {"the local robot after three blasts", true, false, false, false, false, 0, 0, 3, 14, 1},
        {"the local robot cooling down", true, false, false, false, false, 0, 0.01f, 3, 15, 1},
        {"the local robot charging", true, true, false, false, false, 0.5f, 0, 0, 16, 1},
        {"everything at once", false, true, true, false, true, 0.5f, 0, 0, 21, 1},
        {"stunned while charging", false, true, false, true, false, 0.5f, 0, 0, 16, 1},
    };
    for (const Case &c : cases) {
        sink_capture_reset();
        my_slot = c.local ? 3 : 5;
        my_blasts = c.blasts;
        robot_.charging = c.charging;
        robot_.charge_time = c.charge_time;
        robot_.super_magnet = c.super_magnet;
        robot_.stun = c.stunned ? 0.5f : 0.0f;
        robot_.cooldown = c.cooldown;
        draw_player(robot_, 3, 0.0f, c.leader);
        EXPECT_EQ(int32_t(geometry().size()), c.geometry_calls) << c.what;
        EXPECT_EQ(int32_t(captured_of(DrawKind::text).size()), c.texts) << c.what;
        // The capture must have had room for every record, or the counts above would be short.
        EXPECT_FALSE(sink_capture().overflowed);
    }
}

TEST_F(DrawPlayer, ChargeArcAndHeatFollowTheChargeTime)
{
    struct Case {
        float charge_time;
        int32_t segments;
        SDL_FColor arc;
    };
    const Case cases[] = {
        {0.5f, 24, {0.45f, 0.75f, 1.0f, 1.0f}},
        {1.0f, 18, {1.0f, 0.6923f, 0.6538f, 1.0f}},
        {2.0f, 36, {1.0f, 0.3846f, 0.3077f, 1.0f}},
    };
    robot_.charging = 1;
    for (const Case &c : cases) {
        sink_capture_reset();
        robot_.charge_time = c.charge_time;
        draw_player(robot_, 3, 0.0f, false);
        const auto shapes = geometry();
        ASSERT_EQ(shapes.size(), 16u);
        // The charge arc is the last of the 16 records a charging robot makes.
        const DrawRecord &arc = *shapes[15];
        EXPECT_EQ(arc.vertex_count, 2 * c.segments + 2) << c.charge_time;
        const SDL_FColor got = captured_vertex(arc, 0).color;
        EXPECT_NEAR(got.g, c.arc.g, 1e-3f) << c.charge_time;
        EXPECT_NEAR(got.b, c.arc.b, 1e-3f) << c.charge_time;
        // The arc starts straight up from the drawn centre, at radius 0.82 + 0.045.
        const SDL_Vertex &body_centre = captured_vertex(*shapes[7], 0); // body is one layer on for the glow
        EXPECT_NEAR(captured_vertex(arc, 0).position.x, body_centre.position.x + 0.03f * SCALE, 0.5f);
        EXPECT_NEAR(captured_vertex(arc, 0).position.y, body_centre.position.y + 0.05f * SCALE - 0.865f * SCALE, 0.5f);
        // Body heat: each channel moves towards (1, 0.35, 0.15) by 0.8 l^2.
        const float l = c.charge_time / 2.6f;
        // Slot 3 because robot_.slot is 3; the body colour follows the record's slot.
        const SDL_FColor base = player_colours[3];
        const SDL_FColor body = captured_vertex(*shapes[7], 0).color;
        EXPECT_NEAR(body.g, base.g + (0.35f - base.g) * 0.8f * l * l, 1e-4f) << c.charge_time;
        EXPECT_NEAR(body.b, base.b + (0.15f - base.b) * 0.8f * l * l, 1e-4f) << c.charge_time;
    }
}

TEST_F(DrawPlayer, GeneratorDrawsComeInTheirOrder)
{
    // A hot robot: two jitter draws, then one for steam and, when it steams, the
    // particle's four; a cold robot: only the two jitter draws.
    robot_.charging = 1;
    robot_.charge_time = 2.0f;
    // Jitter amplitude: at charge 2.0 this is (0.769 - 0.65) × 0.25, about 0.0298, the bound
    // checked below.
    const float g = (2.0f / 2.6f - 0.65f) * 0.25f;
    int steamed = 0, dry = 0;
    for (uint64_t k = 1; k <= 24; ++k) {
        const uint64_t seed = k * 0x9e3779b97f4a7c15ull; // small seeds start near 0
        for (Particle &p : particles) {
            p.life = 0.0f;
        }
        sink_capture_reset();
        SDL_srand(seed);
        draw_player(robot_, 3, 0.0f, false);
        // The generator's next value after drawing shows how many draws draw_player made.
        const float next = SDL_randf();

        // Replaying the draws in the expected order from the same seed must leave the generator at
        // the same place, proving both the count and the order.
        SDL_srand(seed);
        const float jx = SDL_randf() * 2.0f * g - g;
        const float jy = SDL_randf() * 2.0f * g - g;
        // Steam is spawned on one draw in three.
        const bool steam = SDL_rand(3) == 0;
        for (int k = 0; steam && k < 4; ++k) {
            SDL_randf();
        }
        EXPECT_EQ(next, SDL_randf()) << "seed " << seed;
        EXPECT_EQ(live_particles(), steam ? 1 : 0) << "seed " << seed;
        (steam ? steamed : dry) += 1;
        EXPECT_LE(std::fabs(jx), 0.02981f); // amplitude (l - 0.65) / 4
        const SDL_Vertex &shadow_centre = captured_vertex(*geometry()[SHADOW], 0);
        // The shadow is offset 0.1 right and 0.16 down from the jittered centre.
        EXPECT_NEAR(shadow_centre.position.x, 200.0f + (2.0f + jx + 0.1f) * SCALE, 1e-3f);
        EXPECT_NEAR(shadow_centre.position.y, 100.0f + (-1.0f + jy + 0.16f) * SCALE, 1e-3f);
    }
    EXPECT_GT(steamed, 0);
    EXPECT_GT(dry, 0);

    // A robot that is not charging makes exactly the two jitter draws.
    robot_.charging = 0;
    SDL_srand(3);
    draw_player(robot_, 3, 0.0f, false);
    const float after_cold = SDL_randf();
    SDL_srand(3);
    SDL_randf();
    SDL_randf();
    EXPECT_EQ(after_cold, SDL_randf());
}

TEST_F(DrawPlayer, SizeGrowsWithSpeedAndTheLocalRobotWobbles)
{
    struct Case {
        const char *what;
        float vx;
        bool local;
        float wobble;
        float size;
    };
    const float pulse_t = 3.14159265f / 80.0f; // sin(40 t) = 1
    // The sizes fit 1 + 0.01 × speed capped at 20: 10 units/s gives 1.1. A full wobble at the
    // pulse peak adds 0.12.
    const Case cases[] = {
        {"at rest", 0, false, 0, 1.0f},
        {"at 20 units/s", 20, false, 0, 1.2f},
        {"faster than 20", 35, false, 0, 1.2f},
        {"at 10 units/s", 10, false, 0, 1.1f},
        {"the local robot just hit", 0, true, 1, 1.12f},
        {"another robot never wobbles", 0, false, 1, 1.0f},
    };
    for (const Case &c : cases) {
        sink_capture_reset();
        robot_.vx = c.vx;
        my_slot = c.local ? 3 : -1;
        hit_wobble = c.wobble;
        draw_player(robot_, 3, pulse_t, false);
        const auto shapes = geometry();
        // Outline and body grow with size, the outline always 1.12 × the body; the highlight keeps
        // its radius.
        EXPECT_NEAR(fan_radius(*shapes[OUTLINE]), 0.5152f * c.size * SCALE, 1e-3f) << c.what;
        EXPECT_NEAR(fan_radius(*shapes[BODY]), 0.46f * c.size * SCALE, 1e-3f) << c.what;
        EXPECT_NEAR(fan_radius(*shapes[HIGHLIGHT]), 0.207f * SCALE, 1e-3f) << c.what;
    }
}

TEST_F(DrawPlayer, MagnetTipsAreSilverLeftAndBlueRight)
{
    robot_.aim_x = 0.0f;
    robot_.aim_y = 1.0f; // facing down the screen: its left is screen right
    draw_player(robot_, 3, 0.0f, false);
    const auto shapes = geometry();
    // The tips are told apart by their blue channel alone.
    const SDL_Vertex &silver = captured_vertex(*shapes[TIP_LEFT], 0);
    const SDL_Vertex &blue = captured_vertex(*shapes[TIP_RIGHT], 0);
    EXPECT_NEAR(silver.color.b, 0.92f, 1e-6f);
    EXPECT_NEAR(blue.color.b, 0.95f, 1e-6f);
    // The centre is at pixel x 220; silver must fall right of it and blue left.
    EXPECT_GT(silver.position.x, 200.0f + 2.0f * SCALE);
    EXPECT_LT(blue.position.x, 200.0f + 2.0f * SCALE);
    // The tips run from 0.52 to 0.72 along the aim.
    EXPECT_NEAR(captured_vertex(*shapes[TIP_LEFT], 1).position.y, 100.0f + (-1.0f + 0.72f) * SCALE, 1e-3f);
}

TEST_F(DrawPlayer, StunnedEyesAreUprightCrosses)
{
    robot_.stun = 1.0f;
    robot_.aim_x = -1.0f; // the cross does not turn with the aim
    draw_player(robot_, 3, 0.0f, false);
    const auto shapes = geometry();
    for (int k = EYE_LEFT; k <= PUPIL_RIGHT; ++k) {
        const DrawRecord &stroke = *shapes[k];
        // Stunned, each eye and pupil layer becomes one 33-vertex stroke of a cross.
        ASSERT_EQ(stroke.vertex_count, 33);
        const SDL_Vertex &c = captured_vertex(stroke, 0);
        const SDL_Vertex &tip = captured_vertex(stroke, 1);
        const float angle = std::atan2(tip.position.y - c.position.y, tip.position.x - c.position.x);
        // Eyes (even indices) lean +0.8 radians and pupils (odd) -0.8, whatever the aim.
        EXPECT_NEAR(angle, (k % 2 == 0) ? 0.8f : -0.8f, 1e-3f);
    }
}

TEST_F(DrawPlayer, CrownSitsAboveTheLeader)
{
    draw_player(robot_, 3, 0.0f, true);
    const auto shapes = geometry();
    // 14 plain layers plus the crown's band and three spikes.
    ASSERT_EQ(shapes.size(), 18u);
    const DrawRecord &band = *shapes[14];
    // The band starts 0.25 left of the robot's x of 2 and sits 0.63 above its y.
    EXPECT_NEAR(captured_vertex(band, 0).position.x, 200.0f + 1.75f * SCALE, 1e-3f);
    EXPECT_NEAR(captured_vertex(band, 0).position.y, 100.0f + (-1.70f + 0.07f) * SCALE, 1e-3f);
    // The spikes stand at the robot's x and 0.2 either side, their tips at y -1.94.
    const float spike_x[3] = {1.8f, 2.0f, 2.2f};
    for (int k = 0; k < 3; ++k) {
        const DrawRecord &spike = *shapes[15 + k];
        EXPECT_NEAR(captured_vertex(spike, 0).position.x, 200.0f + spike_x[k] * SCALE, 1e-3f);
        EXPECT_NEAR(captured_vertex(spike, 1).position.y, 100.0f + (-1.82f - 0.12f) * SCALE, 1e-3f);
        EXPECT_FLOAT_EQ(captured_vertex(spike, 0).color.g, 0.82f);
    }
}

TEST_F(DrawPlayer, NameAndMarkerSitAtTheRobotsOwnPosition)
{
    robot_.charging = 1;
    robot_.charge_time = 2.4f; // jitters; the texts do not
    my_slot = 3;
    draw_player(robot_, 3, 0.0f, false);
    const auto texts = captured_of(DrawKind::text);
    ASSERT_EQ(texts.size(), 1u); // charging: no marker
    EXPECT_STREQ(texts[0]->text, "Rusty");
    EXPECT_TRUE(texts[0]->centred);
    EXPECT_FLOAT_EQ(texts[0]->anchor_x, 200.0f + 2.0f * SCALE);
    // The name sits 0.95 below the robot's centre, drawn at size 10.
    EXPECT_FLOAT_EQ(texts[0]->y, 100.0f + (-1.0f + 0.95f) * SCALE);
    EXPECT_EQ(texts[0]->size, 10.0f);
    EXPECT_EQ(texts[0]->colour.a, 1.0f);

    sink_capture_reset();
    robot_.charging = 0;
    // The marker bobs by 0.1 sin(6t): at t 0.25 that is about 0.0997, putting it near pixel y 100
    // - 21.0 - 8 = 71.0.
    const float t = 0.25f;
    draw_player(robot_, 3, t, false);
    const auto local = captured_of(DrawKind::text);
    ASSERT_EQ(local.size(), 2u);
    EXPECT_STREQ(local[1]->text, "v");
    EXPECT_FLOAT_EQ(local[1]->anchor_x, 200.0f + 2.0f * SCALE);
    EXPECT_NEAR(local[1]->y, 100.0f + (-1.0f - 1.0f - 0.1f * std::sin(6.0f * t)) * SCALE - 8.0f, 1e-3f);
    EXPECT_EQ(local[1]->size, 14.0f);
    // The marker is slightly transparent; a name of another player is 0.65 against the local
    // name's 1.0.
    EXPECT_FLOAT_EQ(local[1]->colour.a, 0.9f);

    sink_capture_reset();
    my_slot = 5;
    draw_player(robot_, 3, t, false);
    EXPECT_FLOAT_EQ(captured_of(DrawKind::text)[0]->colour.a, 0.65f);
}

TEST_F(DrawPlayer, BodyColourComesFromTheRecordsSlot)
{
    // Slots past 15 wrap by their low four bits: 19 uses colour 3 and 255 colour 15.
    const uint8_t slots[] = {0, 7, 15, 19, 255};
    for (uint8_t s : slots) {
        sink_capture_reset();
        robot_.slot = s;
        draw_player(robot_, 3, 0.0f, false);
        const SDL_FColor body = captured_vertex(*geometry()[BODY], 0).color;
        EXPECT_EQ(body.r, player_colours[s & 15].r) << int(s);
        EXPECT_EQ(body.g, player_colours[s & 15].g) << int(s);
        const SDL_FColor outline = captured_vertex(*geometry()[OUTLINE], 0).color;
        // The outline is the body colour darkened to 0.6 in blue.
        EXPECT_FLOAT_EQ(outline.b, 0.6f * player_colours[s & 15].b) << int(s);
    }
}

} // namespace
