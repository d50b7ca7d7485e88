// The world step's round clock: first tick, countdown, round start,
// overdrive, round end, respawn timing and the countdown's own rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/sim.h"
#include "sim_fixture.h"

namespace {

using simtest::IDLE;
using simtest::length;
using simtest::robot_at;
using simtest::step_all;

// Builds a seeded world whose first `count` slots have joined but hold no robot yet, so the first
// step decides when they enter; last_hitter is set to NO_PLAYER on each of them.
World world_with_players(int count, uint32_t seed = 77u)
{
    World w{};
    world_init(w, seed);
    for (int i = 0; i < count; ++i) {
        w.players[i].present = 1; // joined, waiting to be spawned
        w.players[i].last_hitter = NO_PLAYER;
    }
    return w;
}

// A world that never went through a countdown starts in play at round time 0: one step advances it
// by exactly TICK_DT, spawns every joined robot and sends no ROUND_START.
TEST(RoundClock, FreshWorldIsInPlayFromItsFirstTick)
{
    World w = world_with_players(3);
    EventList events{};
    step_all(w, IDLE, &events);
    EXPECT_EQ(w.tick, 1u);
    EXPECT_EQ(w.round_time, TICK_DT);
    EXPECT_EQ(simtest::count_kind(events, EVENT_ROUND_START), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(w.players[i].alive) << "joined robots enter in the first tick";
    }
    // A radius already below 12 after one tick shows that the arena shrinks from the very first
    // play tick.
    EXPECT_LT(w.arena_radius, 12.0f);
}

TEST(RoundClock, CountdownLasts210TicksAndTheRoundStartsInThe211th)
{
    World w = world_with_players(4);
    // Thirty ticks of play come first, so the round start below has to undo real play state rather
    // than a fresh world's.
    for (int i = 0; i < 30; ++i) {
        step_all(w, IDLE);
    }
    w.round_time = -COUNTDOWN_SECONDS; // as a round end leaves it
    w.arena_radius = ARENA_START_RADIUS;
    // Every counter and the scrap table are dirtied here so the round start can be shown to reset
    // them: scores and award counters go to zero, and the items go back to the first START_SCRAP
    // slots free.
    w.spawn_timer = 0.2f;
    w.players[1].score = 6;
    w.players[2].hits = 3;
    w.players[3].overheats = 1;
    w.players[0].self_outs = 2;
    w.players[0].ring_outs = 2;
    w.items[25] = simtest::item_at(SCRAP_FREE, NO_PLAYER, 1.0f, 1.0f);
    w.items[3].state = SCRAP_NONE;

    EventList events{};
    // Each of the 210 countdown ticks keeps round_time negative and emits nothing, because the
    // countdown itself sends no events.
    for (int tick = 1; tick <= 210; ++tick) {
        step_all(w, IDLE, &events);
        ASSERT_LT(w.round_time, 0.0f) << "tick " << tick;
        ASSERT_EQ(events.count, 0);
    }
    // Float rounding makes 210 steps of TICK_DT from -COUNTDOWN_SECONDS leave a tiny negative
    // residue rather than exactly zero, so the round starts one tick later than the plain division
    // would suggest.
    EXPECT_NEAR(w.round_time, -0.0000053f, 1e-6f);
    EXPECT_EQ(w.arena_radius, 12.0f);

    // The 211th step crosses zero, so round_time is now a little over one tick, and ROUND_START is
    // the only event of that tick.
    step_all(w, IDLE, &events);
    EXPECT_NEAR(w.round_time, 0.0333f, 1e-4f);
    ASSERT_EQ(events.count, 1);
    EXPECT_EQ(events.events[0].kind, EVENT_ROUND_START);
    EXPECT_EQ(w.spawn_timer, 0.2f) << "22 free items: the timer stands still, and the round start keeps it";
    // The round start rebuilds the scrap table: item 25, set free above, and item 3, cleared
    // above, are both back to the standard layout.
    for (int i = 0; i < MAX_SCRAP; ++i) {
        EXPECT_EQ(w.items[i].state, i < START_SCRAP ? SCRAP_FREE : SCRAP_NONE) << i;
    }
    for (int i = 0; i < 4; ++i) {
        const PlayerState &p = w.players[i];
        EXPECT_EQ(p.score, 0);
        EXPECT_EQ(p.hits + p.overheats + p.self_outs + p.ring_outs, 0);
        EXPECT_TRUE(p.alive);
    }
}

TEST(RoundClock, RoundStartPlacesRobotsApartFromEachOther)
{
    World w = world_with_players(16);
    // Half a tick before zero, so the next step is the round start itself and it places all 16
    // robots at once.
    w.round_time = -TICK_DT * 0.5f;
    step_all(w, IDLE);
    float closest = 1e9f;
    for (int i = 0; i < 16; ++i) {
        for (int j = i + 1; j < 16; ++j) {
            closest = std::min(closest, length(w.players[i].x - w.players[j].x, w.players[i].y - w.players[j].y));
        }
    }
    // The closest pair must be farther apart than CONTACT_DISTANCE, so no robot starts the round
    // touching another.
    EXPECT_GT(closest, CONTACT_DISTANCE);
}

TEST(RoundClock, OverdriveIsAnnouncedOnce)
{
    World w = world_with_players(2);
    // Starting 2.5 ticks before 75 s, the round time after each step is 75 minus 1.5 ticks, then
    // 75 minus 0.5 ticks, then 75 plus 0.5 ticks. The crossing therefore falls in tick 3, and
    // ticks 4 and 5 must not announce it again.
    w.round_time = 75.0f - 2.5f * TICK_DT;
    EventList events{};
    int overdrive_tick = 0;
    for (int tick = 1; tick <= 5; ++tick) {
        // The list is emptied each tick so count_kind sees only that tick's events.
        events.count = 0;
        step_all(w, IDLE, &events);
        if (simtest::count_kind(events, EVENT_OVERDRIVE) == 1) {
            EXPECT_EQ(overdrive_tick, 0);
            overdrive_tick = tick;
            EXPECT_GE(w.round_time, 75.0f);
        }
    }
    EXPECT_EQ(overdrive_tick, 3);
}

TEST(RoundClock, RoundEndNamesWinnerAndStartsTheCountdown)
{
    World w = world_with_players(4);
    step_all(w, IDLE);
    for (int i = 0; i < 4; ++i) {
        w.players[i] = robot_at(-3.0f + 2.0f * static_cast<float>(i), 0.0f); // inside the last disc
    }
    for (ScrapItem &it : w.items) {
        it.state = SCRAP_NONE;
    }
    // Half a tick before 90 s, so the single world_step below ends the round.
    w.round_time = 90.0f - TICK_DT * 0.5f;
    w.players[1].score = 5;
    w.players[3].score = 5; // a tie goes to the lower slot
    // Slot 2 enters the last tick charging and holding item 0, and item 1 is held by absent slot
    // 14; together they show that the round end clears charge and releases held scrap for every
    // slot.
    w.players[2].charging = 1;
    w.players[2].charge_time = 0.5f;
    w.players[2].scrap_held = 1;
    w.items[0] = simtest::item_at(SCRAP_HELD, 2, w.players[2].x, w.players[2].y);
    w.items[1] = simtest::item_at(SCRAP_HELD, 14, 0.0f, 0.0f); // a slot that is not present
    w.players[14].scrap_held = 1;

    EventList events{};
    InputRecord inputs[MAX_PLAYERS] = {};
    inputs[2] = simtest::input(0, 0, true); // keeps charging through the last tick
    world_step(w, inputs, &events);

    ASSERT_GE(events.count, 1);
    EXPECT_EQ(events.events[0].kind, EVENT_ROUND_OVER);
    EXPECT_EQ(events.events[0].a, 1);
    // The round end sets round_time straight to -7 and the radius back to 12, so every countdown
    // starts from the same values.
    EXPECT_EQ(w.round_time, -7.0f);
    EXPECT_EQ(w.arena_radius, 12.0f);
    EXPECT_FALSE(w.players[2].charging);
    EXPECT_EQ(w.players[2].scrap_held, 0);
    EXPECT_EQ(w.items[0].state, SCRAP_FREE);
    EXPECT_EQ(w.items[1].state, SCRAP_FREE) << "the round end releases every slot";
    EXPECT_EQ(w.players[1].score, 5) << "scores stay visible through the countdown";
}

TEST(RoundClock, RespawnComesInThe49thTickAfterTheFall)
{
    World w = world_with_players(2);
    // After one step slot 1 is alive; moving it past the rim makes the next step ring it out.
    step_all(w, IDLE);
    w.players[1].x = 30.0f; // beyond any rim
    w.players[1].y = 0.0f;
    EventList events{};
    step_all(w, IDLE, &events);
    ASSERT_EQ(simtest::count_kind(events, EVENT_RING_OUT), 1);
    ASSERT_FALSE(w.players[1].alive);
    EXPECT_EQ(w.players[1].x, 30.0f) << "a fallen robot stays where it fell";
    int ticks = 0;
    // Counts the ticks after the fall tick until the respawn; the cap of 100 turns a robot that
    // never respawns into a failed check instead of an endless loop.
    while (!w.players[1].alive && ticks < 100) {
        step_all(w, IDLE);
        ++ticks;
    }
    EXPECT_EQ(ticks, 49);
    // The respawned robot is placed inside the current rim.
    EXPECT_LT(length(w.players[1].x, w.players[1].y), w.arena_radius);
}

TEST(RoundClock, RespawnAlsoRunsDuringTheCountdown)
{
    World w = world_with_players(1);
    step_all(w, IDLE);
    w.round_time = -5.0f;
    w.players[0].alive = 0;
    // A timer a fraction of a tick from zero must expire in the next step, even though round_time
    // is negative.
    w.players[0].respawn_timer = 0.01f;
    step_all(w, IDLE);
    EXPECT_TRUE(w.players[0].alive);
}

class Countdown : public ::testing::Test {
protected:
    World w = world_with_players(2);
    EventList events{};

    // One play step spawns both robots; then the clock is moved to 3 s before the round start,
    // with the radius at 12.
    void SetUp() override
    {
        step_all(w, IDLE);
        w.round_time = -3.0f;
        w.arena_radius = 12.0f;
    }
};

TEST_F(Countdown, OverheatStunsButIsNotCounted)
{
    PlayerState &p = w.players[0];
    p.charging = 1;
    // One more tick of held charge from 2.59 s overheats the robot, as the 1.3 s stun shows.
    // During the countdown, though, the overheats counter and the event list stay untouched.
    p.charge_time = 2.59f;
    p.cooldown = 0.0f;
    InputRecord inputs[MAX_PLAYERS] = {};
    inputs[0] = simtest::input(0, 0, true);
    world_step(w, inputs, &events);
    EXPECT_EQ(p.stun, 1.3f);
    EXPECT_EQ(p.overheats, 0);
    EXPECT_EQ(events.count, 0);
}

TEST_F(Countdown, RobotsAreHeldInsideTheRimAndNeverRungOut)
{
    PlayerState &p = w.players[1];
    p.x = 0.0f;
    // Slot 1 starts outside the rim and moves outward. The countdown clamps it to 11.4 (the radius
    // minus 0.6) on the same line from the centre, keeps its outward velocity and never rings it
    // out.
    p.y = 13.0f;
    p.vy = 5.0f;
    step_all(w, IDLE, &events);
    EXPECT_TRUE(p.alive);
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.y, 12.0f - 0.6f, 1e-5f);
    EXPECT_GT(p.vy, 0.0f) << "the velocity is kept";
    EXPECT_EQ(events.count, 0);
}

TEST_F(Countdown, ScrapStandsStillAndNothingElseOfPlayHappens)
{
    w.items[0] = simtest::item_at(SCRAP_FREE, NO_PLAYER, 1.0f, 1.0f, 3.0f, 0.0f);
    w.items[0].age = 1.0f;
    w.players[0].super_magnet = 1;
    w.spawn_timer = 0.01f;
    for (int i = 0; i < 30; ++i) {
        // Thirty ticks with the charge held. The free item keeps its position, velocity and age,
        // and the spawn timer and the radius do not change.
        step_all(w, simtest::input(0, 0, true), &events);
    }
    EXPECT_EQ(w.items[0].x, 1.0f);
    EXPECT_EQ(w.items[0].vx, 3.0f);
    EXPECT_EQ(w.items[0].age, 1.0f);
    EXPECT_EQ(w.spawn_timer, 0.01f);
    EXPECT_TRUE(w.players[0].super_magnet) << "catch-up keeps the last play tick's values";
    EXPECT_EQ(w.arena_radius, 12.0f);
}

TEST_F(Countdown, BlastsStillKnockAndCount)
{
    PlayerState &a = w.players[0];
    PlayerState &b = w.players[1];
    a = robot_at(0.0f, 0.0f);
    b = robot_at(2.0f, 0.0f);
    // Slot 0 enters already charged for 0.5 s and the idle input releases the charge, so the blast
    // fires during the countdown: BLAST then HIT, the hit is counted and slot 1 is pushed towards
    // +x.
    a.charging = 1;
    a.charge_time = 0.5f;
    step_all(w, IDLE, &events);
    ASSERT_EQ(events.count, 2);
    EXPECT_EQ(events.events[0].kind, EVENT_BLAST);
    EXPECT_EQ(events.events[1].kind, EVENT_HIT);
    EXPECT_EQ(a.hits, 1);
    EXPECT_GT(b.vx, 0.0f);
}

} // namespace
