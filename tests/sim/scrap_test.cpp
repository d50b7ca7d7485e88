// Magnet pull between robots, and scrap motion: orbit, latch, flying hits,
// culling and the spawn timer.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/sim.h"
#include "sim_fixture.h"

namespace {

using simtest::item_at;
using simtest::length;
using simtest::robot_at;

TEST(PullPlayers, PullFallsToZeroAtTheEdgeOfTheReach)
{
    struct Case {
        float distance;
        bool super;
        float gain; // velocity gained towards the magnet
    };
    // The robot at distance d gains 9 * (1 - d / reach) * TICK_DT per tick, with a reach of 4, or
    // 5.8 with the super magnet; at and beyond the reach the gain is 0.
    const Case cases[] = {
        {1.3f, false, 0.0f}, // too close: touching robots are not pulled
        {1.32f, false, 9.0f * (1.0f - 1.32f / 4.0f) * TICK_DT},
        {2.0f, false, 0.15f}, // 9 * 0.5 * TICK_DT
        {4.0f, false, 0.0f},  // the edge: pull 0
        {4.1f, false, 0.0f},
        {5.0f, true, 9.0f * (1.0f - 5.0f / 5.8f) * TICK_DT},
    };
    for (const Case &c : cases) {
        World w = simtest::empty_world();
        w.players[2] = robot_at(0.0f, 0.0f);
        w.players[2].charging = 1;
        w.players[2].super_magnet = c.super ? 1 : 0;
        w.players[5] = robot_at(0.0f, c.distance);
        // Called on its own, the pull changes only the pulled robot's velocity, and the robot at
        // (0, d) is pulled straight towards -y.
        pull_players(w);
        EXPECT_NEAR(w.players[5].vy, -c.gain, 1e-6f) << c.distance;
        EXPECT_EQ(w.players[5].vx, 0.0f);
        EXPECT_EQ(w.players[5].y, c.distance) << "only velocities change";
        EXPECT_EQ(w.players[2].vy, 0.0f) << "the magnet is not pulled by a robot that is not charging";
    }
}

TEST(PullPlayers, ChargingRobotsPullEachOtherAndPullsAddUp)
{
    World w = simtest::empty_world();
    w.players[0] = robot_at(-2.0f, 0.0f);
    w.players[1] = robot_at(2.0f, 0.0f);
    w.players[2] = robot_at(0.0f, 0.0f);
    w.players[0].charging = 1;
    w.players[1].charging = 1;
    w.players[3] = robot_at(0.0f, 3.0f);
    w.players[3].alive = 0; // fallen robots are neither pulled nor pull
    pull_players(w);
    // Slot 2 sits 2 from both magnets, so their pulls are equal and opposite and sum to zero.
    EXPECT_NEAR(w.players[2].vx, 0.0f, 1e-7f);        // two equal pulls cancel
    EXPECT_NEAR(w.players[0].vx, 9.0f * 0.0f, 1e-7f); // 4 apart: at the edge
    EXPECT_EQ(w.players[3].vy, 0.0f);
    // At 3 apart, each magnet gains 9 * (1 - 3 / 4) * TICK_DT towards the other. Velocities are
    // zeroed first because pulls add onto whatever is already there.
    w.players[1].x = 1.0f; // now 3 apart
    w.players[0].vx = w.players[1].vx = 0.0f;
    pull_players(w);
    EXPECT_NEAR(w.players[0].vx, 9.0f * 0.25f * TICK_DT, 1e-6f);
    EXPECT_NEAR(w.players[1].vx, -9.0f * 0.25f * TICK_DT, 1e-6f);
}

class Scrap : public ::testing::Test {
protected:
    World w = simtest::empty_world(20.0f);
    EventList events{};

    // Places a charging robot in a slot and returns it so tests can adjust it further.
    PlayerState &magnet(int slot, float x, float y)
    {
        w.players[slot] = robot_at(x, y);
        w.players[slot].charging = 1;
        return w.players[slot];
    }
};

TEST_F(Scrap, FreeItemLatchesToTheLowestSlotInReach)
{
    magnet(1, -3.0f, 0.0f); // in reach, too far to latch: pulls first
    magnet(4, 1.0f, 0.0f);
    magnet(6, -1.0f, 0.0f); // also close, but a higher slot
    w.items[7] = item_at(SCRAP_FREE, NO_PLAYER, 0.0f, 0.0f, 0.0f, 0.5f);
    // Slots 4 and 6 are both 1 away; the lower slot, 4, wins the latch.
    update_scrap(w, &events);

    const ScrapItem &it = w.items[7];
    EXPECT_EQ(it.state, SCRAP_HELD);
    EXPECT_EQ(it.owner, 4);
    EXPECT_EQ(w.players[4].scrap_held, 1);
    EXPECT_EQ(w.players[6].scrap_held, 0);
    // Slot 1's pull was added; then no friction and no movement.
    EXPECT_NEAR(it.vx, -34.0f * (1.2f - 3.0f / 4.0f) * TICK_DT, 1e-6f);
    EXPECT_EQ(it.vy, 0.5f);
    EXPECT_EQ(it.x, 0.0f);
    // Age still advances by one tick on the latch tick; the LATCH event carries the new owner in a
    // and the item's position in x.
    EXPECT_EQ(it.age, TICK_DT);
    ASSERT_EQ(events.count, 1);
    EXPECT_EQ(events.events[0].kind, EVENT_LATCH);
    EXPECT_EQ(events.events[0].a, 4);
    EXPECT_EQ(events.events[0].b, 0);
    EXPECT_EQ(events.events[0].x, 0.0f);
}

TEST_F(Scrap, FullMagnetPullsHarderButNeverLatches)
{
    // At MAX_HELD_SCRAP the magnet cannot latch more. The item stays free, gains 34 * (1.2 - d /
    // 4) * TICK_DT towards the magnet each tick, then loses 3.5 * TICK_DT of its speed to
    // friction.
    PlayerState &m = magnet(0, 0.0f, 0.0f);
    m.scrap_held = MAX_HELD_SCRAP;
    w.items[0] = item_at(SCRAP_FREE, NO_PLAYER, 1.0f, 0.0f);
    float previous_speed = 0.0f;
    for (int tick = 0; tick < 3; ++tick) {
        const float d = w.items[0].x;
        const float before = w.items[0].vx;
        update_scrap(w, &events);
        EXPECT_EQ(w.items[0].state, SCRAP_FREE);
        const float pulled = before - 34.0f * (1.2f - d / 4.0f) * TICK_DT;
        EXPECT_NEAR(w.items[0].vx, pulled - pulled * 3.5f * TICK_DT, 1e-5f);
        // As d shrinks the pull grows, so vx becomes more negative with every tick.
        EXPECT_LT(w.items[0].vx, previous_speed);
        previous_speed = w.items[0].vx;
    }
    EXPECT_EQ(events.count, 0);
    EXPECT_EQ(m.scrap_held, MAX_HELD_SCRAP);
}

TEST_F(Scrap, ItemOnTheMagnetCentreIsIgnored)
{
    magnet(0, 2.0f, 2.0f);
    // Only 0.0005 from the centre, so neither pull nor latch applies and only the free friction
    // acts on vx.
    w.items[0] = item_at(SCRAP_FREE, NO_PLAYER, 2.0005f, 2.0f, 1.0f, 0.0f);
    update_scrap(w, &events);
    EXPECT_EQ(w.items[0].state, SCRAP_FREE);
    EXPECT_NEAR(w.items[0].vx, 1.0f - 3.5f * TICK_DT, 1e-6f); // friction only
    EXPECT_EQ(w.items[0].vy, 0.0f);
    EXPECT_EQ(events.count, 0);
}

TEST_F(Scrap, FlyingItemPassesItsOwnerOnlyWhileYoung)
{
    struct Case {
        float age;
        bool turns_free;
    };
    // At age 0.3 the flying item passes through its owner; at 0.5 it bounces back at -0.2 times
    // its speed (10 becomes -2) and turns free. In both cases flying friction of 0.8 per second
    // and movement with the new velocity follow in the same tick.
    const Case cases[] = {{0.3f, false}, {0.5f, true}};
    for (const Case &c : cases) {
        // The world and the event list are rebuilt for each case.
        w = simtest::empty_world(20.0f);
        events.count = 0;
        w.players[2] = robot_at(0.0f, 0.0f);
        w.items[0] = item_at(SCRAP_FLYING, 2, 0.5f, 0.0f, 10.0f, 0.0f);
        w.items[0].age = c.age;
        update_scrap(w, &events);
        const ScrapItem &it = w.items[0];
        EXPECT_EQ(it.state, c.turns_free ? SCRAP_FREE : SCRAP_FLYING) << c.age;
        const float bounced = c.turns_free ? -2.0f : 10.0f;
        EXPECT_NEAR(it.vx, bounced - bounced * 0.8f * TICK_DT, 1e-5f) << c.age;
        EXPECT_NEAR(it.x, 0.5f + it.vx * TICK_DT, 1e-6f);
        EXPECT_EQ(events.count, 0) << "touching the owner knocks nothing";
        EXPECT_EQ(w.players[2].stun, 0.0f);
        EXPECT_EQ(w.players[2].hits, 0);
    }
}

TEST_F(Scrap, FlyingItemStrikesTheFirstRobotInSlotOrder)
{
    w.players[1] = robot_at(0.0f, 5.0f); // the launcher, far away
    w.players[3] = robot_at(0.0f, 0.8f);
    w.players[4] = robot_at(0.0f, -0.8f); // also in reach, but a higher slot
    w.items[9] = item_at(SCRAP_FLYING, 1, 0.0f, 0.0f, 0.0f, 12.0f);
    w.items[9].age = 0.1f;
    update_scrap(w, &events);

    const PlayerState &victim = w.players[3];
    // Slot 3, the first in slot order within reach, is knocked along the item's direction and
    // stunned for 0.35; the knock is credited to launcher slot 1, whose hits counter rises.
    EXPECT_NEAR(victim.vy, 7.5f * 12.0f / 12.001f, 1e-5f);
    EXPECT_EQ(victim.stun, 0.35f);
    EXPECT_EQ(victim.last_hitter, 1);
    EXPECT_EQ(w.players[4].last_hitter, NO_PLAYER);
    EXPECT_EQ(w.players[1].hits, 1);
    ASSERT_EQ(events.count, 1);
    EXPECT_EQ(events.events[0].kind, EVENT_HIT);
    EXPECT_EQ(events.events[0].a, 1);
    EXPECT_EQ(events.events[0].b, 3);

    // It bounces back as a free item, with the flying friction of this tick.
    const ScrapItem &it = w.items[9];
    EXPECT_EQ(it.state, SCRAP_FREE);
    // -2.4 is -0.2 times the 12 it flew with, then reduced by flying friction.
    EXPECT_NEAR(it.vy, -2.4f + 2.4f * 0.8f * TICK_DT, 1e-5f);
    EXPECT_LT(it.y, 0.0f);
}

TEST_F(Scrap, FlyingItemStrikesWithinPoint84)
{
    struct Case {
        float distance;
        bool struck;
    };
    // The strike reach includes 0.84 exactly and stops before 0.85.
    const Case cases[] = {{0.83f, true}, {0.84f, true}, {0.85f, false}};
    for (const Case &c : cases) {
        w = simtest::empty_world(20.0f);
        w.players[0] = robot_at(c.distance, 0.0f);
        w.players[1] = robot_at(-5.0f, -5.0f);
        w.items[0] = item_at(SCRAP_FLYING, 1, 0.0f, 0.0f, 0.0f, 10.0f);
        // update_scrap accepts a null event list.
        update_scrap(w, nullptr);
        EXPECT_EQ(w.players[0].last_hitter == 1, c.struck) << c.distance;
    }
}

TEST_F(Scrap, SlowFlyingItemTurnsFree)
{
    w.items[0] = item_at(SCRAP_FLYING, 3, 0.0f, 0.0f, 4.05f, 0.0f); // below 4 after friction
    // 4.2 * (1 - 0.8 * TICK_DT) is about 4.09, still at least 4, so item 1 keeps flying; 4.05
    // gives about 3.94.
    w.items[1] = item_at(SCRAP_FLYING, 3, 1.0f, 1.0f, 4.2f, 0.0f);
    update_scrap(w, &events);
    EXPECT_EQ(w.items[0].state, SCRAP_FREE);
    EXPECT_EQ(w.items[1].state, SCRAP_FLYING);
    EXPECT_EQ(events.count, 0);
}

TEST_F(Scrap, ItemsBeyondTheRimVanishButHeldItemsStay)
{
    // Free and flying items are removed beyond arena_radius + 0.6.
    const float rim = w.arena_radius + 0.6f;
    magnet(0, rim + 3.0f, 0.0f).scrap_held = 1;
    // Item 0 starts just inside and moves out during the tick, so the removal is checked after the
    // move. Item 3 lies beyond the rim but is held, so it stays.
    w.items[0] = item_at(SCRAP_FREE, NO_PLAYER, 0.0f, rim - 0.001f, 0.0f, 3.0f);
    w.items[1] = item_at(SCRAP_FREE, NO_PLAYER, 0.0f, rim - 0.5f);
    w.items[2] = item_at(SCRAP_FLYING, 5, rim + 0.1f, 0.0f, 10.0f, 0.0f);
    w.items[3] = item_at(SCRAP_HELD, 0, rim + 3.85f, 0.0f);
    update_scrap(w, &events);
    EXPECT_EQ(w.items[0].state, SCRAP_NONE);
    EXPECT_EQ(w.items[1].state, SCRAP_FREE);
    EXPECT_EQ(w.items[2].state, SCRAP_NONE);
    EXPECT_EQ(w.items[3].state, SCRAP_HELD);
    // Removal only sets the state to SCRAP_NONE.
    EXPECT_EQ(w.items[0].owner, NO_PLAYER) << "other fields stay";
}

TEST_F(Scrap, HeldItemsSpreadEvenlyAroundTheirOwner)
{
    PlayerState &m = magnet(5, 1.0f, -1.0f);
    m.scrap_held = 3;
    for (int i : {2, 8, 30}) {
        w.items[i] = item_at(SCRAP_HELD, 5, 1.0f, -1.0f);
    }
    // update_scrap does not advance the tick, so the test bumps w.tick itself; the orbit angle is
    // taken from it.
    for (int tick = 0; tick < 40; ++tick) {
        w.tick += 1;
        update_scrap(w, &events);
    }
    auto angle_of = [&](int i) { return std::atan2(w.items[i].y - m.y, w.items[i].x - m.x); };
    auto gap = [&](int i, int j) {
        float g = angle_of(j) - angle_of(i);
        while (g < 0.0f) {
            g += 6.2831855f;
        }
        return g;
    };
    // Chasing a turning target, each item trails it slightly inside the ring.
    for (int i : {2, 8, 30}) {
        EXPECT_NEAR(length(w.items[i].x - m.x, w.items[i].y - m.y), 0.85f, 0.02f);
    }
    // Three held items settle a third of a turn apart.
    EXPECT_NEAR(gap(2, 8), 2.0943952f, 1e-3f);
    EXPECT_NEAR(gap(8, 30), 2.0943952f, 1e-3f);
    // The ring turns at 4 rad/s.
    const float before = angle_of(2);
    for (int tick = 0; tick < 5; ++tick) {
        w.tick += 1;
        update_scrap(w, &events);
    }
    // Five ticks at 4 rad/s turn the ring by 20 * TICK_DT.
    EXPECT_NEAR(angle_of(2) - before, 5.0f * TICK_DT * 4.0f, 1e-3f);

    // A fourth latches: the ring re-spreads to quarter turns.
    w.items[4] = item_at(SCRAP_FREE, NO_PLAYER, 1.5f, -1.0f);
    update_scrap(w, &events);
    ASSERT_EQ(w.items[4].state, SCRAP_HELD);
    EXPECT_EQ(m.scrap_held, 4);
    for (int tick = 0; tick < 40; ++tick) {
        w.tick += 1;
        update_scrap(w, &events);
    }
    // The ring is ordered by item index (2, 4, 8, 30), each a quarter turn from the next.
    EXPECT_NEAR(gap(2, 4), 1.5707964f, 1e-3f);
    EXPECT_NEAR(gap(4, 8), 1.5707964f, 1e-3f);
    EXPECT_NEAR(gap(8, 30), 1.5707964f, 1e-3f);
}

TEST_F(Scrap, HeldItemClosesHalfItsGapEachTick)
{
    magnet(0, 0.0f, 0.0f).scrap_held = 1;
    w.tick = 0; // angle 0: the target is (0.85, 0)
    w.items[0] = item_at(SCRAP_HELD, 0, 2.85f, 0.0f);
    update_scrap(w, &events);
    // The gap is 2. Half of it closes in one tick, from 2.85 to 1.85, and vx records that move as
    // -1 / TICK_DT.
    EXPECT_NEAR(w.items[0].x, 1.85f, 1e-5f);
    EXPECT_NEAR(w.items[0].vx, -1.0f / TICK_DT, 1e-3f);
}

TEST_F(Scrap, SpawnTimerRunsOnlyWhile21OrFewerLieFree)
{
    struct Case {
        const char *what;
        int free_items;
        bool latch_one;
        bool runs;
    };
    // The timer runs down by TICK_DT only while at most 21 items are free, counted before any
    // latch of the tick.
    const Case cases[] = {
        {"21 free", 21, false, true},
        {"22 free", 22, false, false},
        {"22 free, one latches", 22, true, false}, // a latched item still counts this tick
    };
    for (const Case &c : cases) {
        w = simtest::empty_world(20.0f);
        w.spawn_timer = 0.3f;
        for (int i = 0; i < c.free_items; ++i) {
            // Free items are lined up at x = -6, 0.1 apart, far from the magnet placed at x = 6.
            w.items[i] = item_at(SCRAP_FREE, NO_PLAYER, -6.0f, 0.1f * static_cast<float>(i) - 2.0f);
        }
        if (c.latch_one) {
            magnet(0, 6.0f, 0.0f);
            // Item 0 is moved half a unit from the magnet so it latches in this tick.
            w.items[0].x = 6.5f;
            w.items[0].y = 0.0f;
        }
        update_scrap(w, nullptr);
        if (c.latch_one) {
            ASSERT_EQ(w.items[0].state, SCRAP_HELD);
        }
        EXPECT_EQ(w.spawn_timer, c.runs ? 0.3f - TICK_DT : 0.3f) << c.what;
    }
}

TEST_F(Scrap, NewItemEvery16TicksWhileScarce)
{
    w.spawn_timer = 0.0f; // a fresh world spawns at once
    std::vector<int> spawn_ticks;
    int count = 0;
    for (int tick = 1; tick <= 40; ++tick) {
        // Steps the scrap alone and records each step in which the number of items grows; spawns
        // land in steps 1, 17 and 33, 16 steps apart.
        update_scrap(w, nullptr);
        int now = 0;
        for (const ScrapItem &it : w.items) {
            now += it.state != SCRAP_NONE ? 1 : 0;
        }
        if (now > count) {
            spawn_ticks.push_back(tick);
        }
        count = now;
    }
    EXPECT_EQ(spawn_ticks, (std::vector<int>{1, 17, 33}));
}

TEST_F(Scrap, FullTableStillResetsTheTimer)
{
    for (ScrapItem &it : w.items) {
        // Every slot holds an item, so no spawn is possible.
        it = item_at(SCRAP_HELD, 0, 0.0f, 0.0f);
    }
    w.players[0] = robot_at(0.0f, 0.0f);
    w.spawn_timer = 0.01f;
    const uint32_t rng = w.rng;
    update_scrap(w, nullptr);
    // The expired timer is still reset to 0.5, and rng is untouched, so nothing random is drawn
    // when no slot is free.
    EXPECT_EQ(w.spawn_timer, 0.5f);
    EXPECT_EQ(w.rng, rng);
}

} // namespace
