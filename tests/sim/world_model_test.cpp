// Pure helpers of the world model: arena shrink, magnet reach, the
// generator and the event list.
#include <gtest/gtest.h>

#include "sim/sim.h"
#include "sim_fixture.h"

namespace {

struct RadiusCase {
    float round_time;
    float expected;
};

// Each case is checked on its own so every wrong time is reported; the 0.25 in the 45 s case
// matches (45 / 90) squared, the share of play that has passed, squared.
TEST(ArenaRadius, FollowsTheRoundClock)
{
    const RadiusCase cases[] = {
        {-7.0f, 12.0f},                                  // countdown keeps the full disc
        {-3.0f, 12.0f}, {0.0f, 12.0f}, {45.0f, 10.125f}, // 12 - 7.5 * 0.25
        {90.0f, 4.5f},                                   // continuous at the end of play
        {120.0f, 4.5f},                                  // never shrinks further
    };
    for (const RadiusCase &c : cases) {
        EXPECT_FLOAT_EQ(arena_radius_for_time(c.round_time), c.expected) << "t=" << c.round_time;
    }
}

TEST(ArenaRadius, ShrinksMonotonicallyDuringPlay)
{
    float previous = arena_radius_for_time(0.0f);
    // Walks ticks 1 to 2700 of TICK_DT each; ASSERT stops at the first tick that grows or dips
    // below ARENA_END_RADIUS, naming it.
    for (int tick = 1; tick <= 2700; ++tick) {
        const float r = arena_radius_for_time(static_cast<float>(tick) * TICK_DT);
        ASSERT_LE(r, previous) << "tick " << tick;
        ASSERT_GE(r, ARENA_END_RADIUS);
        previous = r;
    }
}

// Charging, held scrap and being dead must all leave the reach alone; exact float compares expect
// the constants to be returned unchanged.
TEST(MagnetRadius, DependsOnlyOnTheSuperMagnet)
{
    PlayerState robot = simtest::robot_at(3.0f, -2.0f);
    robot.charging = 1;
    robot.scrap_held = 6;
    EXPECT_EQ(magnet_radius(robot), 4.0f);
    robot.super_magnet = 1;
    EXPECT_EQ(magnet_radius(robot), 5.8f);
    robot.alive = 0;
    EXPECT_EQ(magnet_radius(robot), 5.8f);
}

TEST(Xorshift32, MatchesTheReferenceSequence)
{
    // Published xorshift32 (13, 17, 5) outputs from state 1.
    EXPECT_EQ(xorshift32(1u), 270369u);
    // Each call feeds the previous output back as state, checking three chained steps.
    EXPECT_EQ(xorshift32(270369u), 67634689u);
    EXPECT_EQ(xorshift32(67634689u), 2647435461u);
}

TEST(Xorshift32, DrawsAdvanceTheWorldState)
{
    World w = simtest::empty_world();
    w.rng = 1u;
    EXPECT_EQ(draw_next(w), 270369u);
    EXPECT_EQ(w.rng, 270369u);

    // Unit value: low 24 bits scaled by 2^-24.
    w.rng = 1u;
    // 270369 is below 2^24, so the mask leaves it whole and the unit is about 0.0161.
    const float expected_unit = static_cast<float>(270369u & 0xFFFFFFu) / 16777216.0f;
    EXPECT_EQ(draw_unit(w), expected_unit);
    // Reset so the angle comes from the same first draw as the unit value.
    w.rng = 1u;
    EXPECT_FLOAT_EQ(draw_angle(w), expected_unit * 6.2831855f);
}

TEST(Xorshift32, UnitAndAngleStayInRange)
{
    World w = simtest::empty_world();
    // Starting from all bits set; the state must never fall to 0, where xorshift would stay
    // forever.
    w.rng = 0xFFFFFFFFu;
    for (int i = 0; i < 100000; ++i) {
        const float u = draw_unit(w);
        ASSERT_NE(w.rng, 0u);
        ASSERT_GE(u, 0.0f);
        // The largest 24-bit value over 2^24 is just under 1, so 1 itself can never come out.
        ASSERT_LT(u, 1.0f);
    }
    for (int i = 0; i < 1000; ++i) {
        const float a = draw_angle(w);
        ASSERT_GE(a, 0.0f);
        ASSERT_LT(a, 6.2831855f);
    }
}

TEST(EventList, AppendsUntilFullThenDrops)
{
    EventList list{};
    // Fills every slot, each event carrying its index in a, so the drop checks can see which
    // entries changed.
    for (int i = 0; i < MAX_EVENTS; ++i) {
        emit_event(&list, EVENT_HIT, static_cast<uint8_t>(i), 0, 0.0f, 0.0f);
    }
    ASSERT_EQ(list.count, MAX_EVENTS);
    const GameEvent last = list.events[MAX_EVENTS - 1];
    // One past full: count, the last entry and the first entry must all stay as they were.
    emit_event(&list, EVENT_BLAST, 7, 7, 1.0f, 1.0f);
    EXPECT_EQ(list.count, MAX_EVENTS);
    EXPECT_EQ(list.events[MAX_EVENTS - 1].kind, last.kind);
    EXPECT_EQ(list.events[MAX_EVENTS - 1].a, last.a);
    EXPECT_EQ(list.events[0].a, 0);

    emit_event(nullptr, EVENT_HIT, 1, 2, 3.0f, 4.0f); // no list: nothing to write, no crash
}

TEST(EventList, WritesAllFiveFields)
{
    EventList list{};
    // NO_PLAYER as b checks that the second player field keeps its no-player value.
    emit_event(&list, EVENT_RING_OUT, 3, NO_PLAYER, -1.5f, 2.25f);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.events[0].kind, EVENT_RING_OUT);
    EXPECT_EQ(list.events[0].a, 3);
    EXPECT_EQ(list.events[0].b, NO_PLAYER);
    EXPECT_EQ(list.events[0].x, -1.5f);
    EXPECT_EQ(list.events[0].y, 2.25f);
}

} // namespace
