// World set-up, scrap spawns and robot spawns.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/sim.h"
#include "sim_fixture.h"

namespace {

using simtest::length;
using simtest::robot_at;

// Predicts the world rng after a known number of draws by applying xorshift32 that many times.
uint32_t state_after_draws(uint32_t state, int draws)
{
    for (int i = 0; i < draws; ++i) {
        state = xorshift32(state);
    }
    return state;
}

TEST(WorldInit, SeedZeroMeansTheDefaultSeed)
{
    World a{};
    World b{};
    world_init(a, 0);
    world_init(b, DEFAULT_SEED);
    EXPECT_TRUE(simtest::same_world(a, b));
    // Two draws per item.
    EXPECT_EQ(a.rng, state_after_draws(DEFAULT_SEED, 2 * START_SCRAP));

    World c{};
    world_init(c, 12345u);
    EXPECT_EQ(c.rng, state_after_draws(12345u, 2 * START_SCRAP));
    EXPECT_FALSE(simtest::same_world(a, c));
}

TEST(WorldInit, StartsInPlayWithScatteredScrap)
{
    // Left uninitialised on purpose, with a tick and a present flag set, to show that world_init
    // overwrites the whole world.
    World w;
    w.tick = 99; // overwritten, whatever it held
    w.players[2].present = 1;
    world_init(w, 7u);
    EXPECT_EQ(w.tick, 0u);
    EXPECT_EQ(w.round_time, 0.0f);
    EXPECT_EQ(w.spawn_timer, 0.0f);
    EXPECT_EQ(w.arena_radius, 12.0f);
    for (const PlayerState &p : w.players) {
        EXPECT_FALSE(p.present);
        EXPECT_FALSE(p.alive);
    }
    for (int i = 0; i < MAX_SCRAP; ++i) {
        const ScrapItem &it = w.items[i];
        if (i < START_SCRAP) {
            EXPECT_EQ(it.state, SCRAP_FREE) << i;
            EXPECT_EQ(it.owner, NO_PLAYER);
            EXPECT_EQ(it.vx, 0.0f);
            EXPECT_EQ(it.vy, 0.0f);
            EXPECT_EQ(it.age, 0.0f);
            // Each starting item lies within 10.2 of the centre of the 12-unit arena.
            EXPECT_LE(length(it.x, it.y), 10.2f);
        } else {
            EXPECT_EQ(it.state, SCRAP_NONE) << i;
        }
    }
}

TEST(SpawnScrap, FullTableChangesNothing)
{
    World w{};
    world_init(w, 3u);
    // Adds exactly enough items to fill every empty slot left after world_init.
    for (int i = 0; i < MAX_SCRAP - START_SCRAP; ++i) {
        spawn_scrap(w);
    }
    for (const ScrapItem &it : w.items) {
        ASSERT_NE(it.state, SCRAP_NONE);
    }
    const World before = w;
    // same_world also compares rng, so a spawn into a full table must not draw random numbers
    // either.
    spawn_scrap(w);
    EXPECT_TRUE(simtest::same_world(w, before));
}

TEST(SpawnScrap, FillsTheLowestEmptySlotWithinTheCurrentDisc)
{
    World w = simtest::empty_world(90.0f); // radius 4.5
    // Slots 0 and 2 are taken by held and flying items, so slot 1 is the lowest empty one. Slot 3
    // staying empty shows that only one item is placed.
    w.items[0] = simtest::item_at(SCRAP_HELD, 2, 0.0f, 0.0f);
    w.items[2] = simtest::item_at(SCRAP_FLYING, 2, 0.0f, 0.0f);
    const uint32_t rng = w.rng;
    spawn_scrap(w);
    EXPECT_EQ(w.items[1].state, SCRAP_FREE);
    EXPECT_EQ(w.items[3].state, SCRAP_NONE);
    EXPECT_EQ(w.rng, state_after_draws(rng, 2));
    // Repeated respawns into slot 1 must all land within 0.85 of the 4.5 radius, with a small
    // float tolerance.
    for (int n = 0; n < 2000; ++n) {
        w.items[1].state = SCRAP_NONE;
        spawn_scrap(w);
        ASSERT_LE(length(w.items[1].x, w.items[1].y), 0.85f * 4.5f + 1e-5f);
    }
}

TEST(SpawnPlayer, EmptyWorldTakesTheFirstCandidate)
{
    World w = simtest::empty_world();
    w.players[6].present = 1;
    const uint32_t rng = w.rng;
    World probe = w;
    // Drawing from a copy replays the first angle and unit that spawn_player will draw, without
    // advancing w's rng.
    const float a = draw_angle(probe);
    const float u = draw_unit(probe);
    // The distance runs from 0.3 to 0.7 of the radius: u = 0 gives 0.3r and u = 1 gives 0.7r.
    const float r = (u * 0.4f + 0.3f) * w.arena_radius;

    spawn_player(w, 6);
    const PlayerState &p = w.players[6];
    // Sixteen draws, two for each of the 8 candidates, are taken even though the first candidate
    // is chosen.
    EXPECT_EQ(w.rng, state_after_draws(rng, 16));
    EXPECT_FLOAT_EQ(p.x, std::cos(a) * r);
    EXPECT_FLOAT_EQ(p.y, std::sin(a) * r);
    EXPECT_TRUE(p.alive);
}

TEST(SpawnPlayer, AlwaysLandsBetweenThreeAndSevenTenthsOfTheRadius)
{
    World w = simtest::empty_world(60.0f);
    for (int n = 0; n < 500; ++n) {
        w.players[0].present = 1;
        spawn_player(w, 0);
        const float d = length(w.players[0].x, w.players[0].y);
        ASSERT_GE(d, 0.3f * w.arena_radius - 1e-4f);
        ASSERT_LE(d, 0.7f * w.arena_radius + 1e-4f);
    }
}

TEST(SpawnPlayer, KeepsAwayFromLiveRobotsOnly)
{
    World base = simtest::empty_world();
    base.players[0].present = 1;
    World alone = base;
    spawn_player(alone, 0);

    // Fallen and absent robots, and the robot's own old body, do not count.
    World ignored = base;
    // A fallen robot, an absent robot and slot 0's own old body all sit exactly on the first
    // candidate.
    ignored.players[3] = robot_at(alone.players[0].x, alone.players[0].y);
    ignored.players[3].alive = 0;
    ignored.players[4] = robot_at(alone.players[0].x, alone.players[0].y);
    ignored.players[4].present = 0;
    ignored.players[0] = robot_at(alone.players[0].x, alone.players[0].y);
    spawn_player(ignored, 0);
    EXPECT_EQ(ignored.players[0].x, alone.players[0].x);
    EXPECT_EQ(ignored.players[0].y, alone.players[0].y);

    // A live robot on the first candidate pushes the spawn elsewhere, as far
    // from it as the 8 candidates allow.
    World crowded = base;
    crowded.players[9] = robot_at(alone.players[0].x, alone.players[0].y);
    spawn_player(crowded, 0);
    // The rng ends in the same state whichever candidate wins, since all candidates are always
    // drawn.
    EXPECT_EQ(crowded.rng, alone.rng);
    const float gap = length(crowded.players[0].x - alone.players[0].x, crowded.players[0].y - alone.players[0].y);
    EXPECT_GT(gap, 1.0f);
}

TEST(SpawnPlayer, GivesAFreshStateFacingTheCentre)
{
    World w = simtest::empty_world(40.0f);
    PlayerState &p = w.players[11];
    // Many fields are given non-default values so the test shows which ones spawn_player resets
    // and which it keeps.
    p = robot_at(50.0f, 50.0f);
    p.alive = 0;
    p.vx = 9.0f;
    p.charging = 1;
    p.charge_time = 2.0f;
    p.blast_power = 0.5f;
    p.scrap_held = 4;
    p.stun = 1.0f;
    p.cooldown = 0.0f;
    p.last_hitter = 2;
    p.last_hit_time = 38.0f;
    p.score = 7;
    p.ring_outs = 2;
    p.self_outs = 1;
    p.hits = 5;
    p.overheats = 3;
    p.super_magnet = 1;
    p.spare_flag = 1;
    p.slot = 11;
    p.respawn_timer = -0.01f;
    spawn_player(w, 11);

    EXPECT_TRUE(p.alive);
    EXPECT_EQ(p.vx, 0.0f);
    EXPECT_EQ(p.vy, 0.0f);
    EXPECT_FALSE(p.charging);
    EXPECT_EQ(p.charge_time, 0.0f);
    EXPECT_EQ(p.blast_power, 0.0f);
    EXPECT_EQ(p.scrap_held, 0);
    EXPECT_EQ(p.stun, 0.0f);
    // Spawning sets a fresh cooldown of 0.5 rather than keeping the old 0.
    EXPECT_EQ(p.cooldown, 0.5f);
    EXPECT_EQ(p.last_hitter, NO_PLAYER);
    // Kept as they were.
    EXPECT_EQ(p.last_hit_time, 38.0f);
    EXPECT_EQ(p.score, 7);
    EXPECT_EQ(p.ring_outs, 2);
    EXPECT_EQ(p.self_outs, 1);
    EXPECT_EQ(p.hits, 5);
    EXPECT_EQ(p.overheats, 3);
    EXPECT_TRUE(p.super_magnet);
    EXPECT_TRUE(p.spare_flag);
    EXPECT_EQ(p.slot, 11);
    EXPECT_EQ(p.respawn_timer, -0.01f);
    // Aim: unit vector towards the origin.
    const float d = length(p.x, p.y);
    // A tolerance is used because the aim is a normalised float vector.
    EXPECT_NEAR(p.aim_x, -p.x / d, 1e-3f);
    EXPECT_NEAR(p.aim_y, -p.y / d, 1e-3f);
    EXPECT_NEAR(length(p.aim_x, p.aim_y), 1.0f, 1e-3f);
}

TEST(SpawnPlayer, FirstChargeStartsInThe16thStep)
{
    World w = simtest::empty_world();
    w.players[0].present = 1;
    spawn_player(w, 0);
    PlayerState r = w.players[0];
    const InputRecord hold = simtest::input(0, 0, true);
    // The 0.5 cooldown from spawning must block charging for exactly 15 held-magnet steps.
    // Charging starts on the 16th.
    for (int step = 1; step <= 15; ++step) {
        player_step(r, hold);
        ASSERT_FALSE(r.charging) << "step " << step;
        ASSERT_GT(r.cooldown, 0.0f);
    }
    player_step(r, hold);
    EXPECT_TRUE(r.charging);
}

} // namespace
