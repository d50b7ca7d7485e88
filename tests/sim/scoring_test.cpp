// Ring-outs, credit, leader and bounty, catch-up, awards, and the event
// list filling up while the rules still apply.
#include <gtest/gtest.h>

#include <vector>

#include "sim/sim.h"
#include "sim_fixture.h"

namespace {

using simtest::IDLE;
using simtest::robot_at;
using simtest::step_all;

// A world in play with `count` robots on a grid 1.5 apart that fits even
// the last disc, no scrap.
World arena(int count, float round_time)
{
    World w = simtest::empty_world(round_time);
    for (int i = 0; i < count; ++i) {
        // Four columns at x = -2.25, -0.75, 0.75 and 2.25; slot 5, for example, lands at column 1,
        // row 1, which is (-0.75, -0.75). Ten robots fill rows 0 to 2, so y runs from -2.25 to
        // 0.75.
        w.players[i] = robot_at(-2.25f + 1.5f * static_cast<float>(i % 4), -2.25f + 1.5f * static_cast<float>(i / 4));
        // Every robot gets a cooldown of 5; the overheat test below sets it back to 0 before
        // charging from input.
        w.players[i].cooldown = 5.0f;
    }
    return w;
}

// Puts a robot beyond the rim, last knocked `age` seconds before the coming
// tick's round time.
void push_off(World &w, int slot, uint8_t hitter, float age)
{
    PlayerState &p = w.players[slot];
    // Each slot gets its own x (slot 4 lands at 52), so fallen robots never share a spot.
    p.x = 40.0f + 3.0f * static_cast<float>(slot);
    p.y = 0.0f;
    p.last_hitter = hitter;
    // Credit age is measured from the round time of the step about to run: at round time 20 with
    // age 1, the hit is stamped 20 + TICK_DT - 1.
    p.last_hit_time = (w.round_time + TICK_DT) - age;
}

// Flattens an event list into its kinds so a whole tick's order can be checked in one assertion.
std::vector<uint8_t> kinds(const EventList &list)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < list.count; ++i) {
        out.push_back(list.events[i].kind);
    }
    return out;
}

TEST(RingOut, ScoresByCreditLeaderAndOverdrive)
{
    // Each case gives the clock before the tick, the scores of the faller (slot 0) and of the
    // bystander (slot 2), who knocked the faller and how long ago, and whether the knocker is
    // present and alive. It also gives the expected faller score, the knocker's gain and whether a
    // bounty is paid.
    struct Case {
        const char *what;
        float round_time; // before the tick
        int faller_score;
        int bystander_score; // slot 2
        uint8_t hitter;      // slot 1 or NO_PLAYER
        float credit_age;
        bool hitter_present;
        bool hitter_alive;
        int faller_after;
        int hitter_gain;
        bool bounty;
    };
    // A credited fall gives the knocker 3 points, or 6 once the tick is in overdrive; 74.9 +
    // TICK_DT stays below 75, so that row pays 3. A sole leader at 3 adds a 2-point bounty (5 in
    // all, or 10 in overdrive), while a score of 2 or a shared top pays none. A credited faller
    // keeps its score; an uncredited fall costs it 1 point, down to a floor of 0.
    const Case cases[] = {
        {"credited", 20.0f, 0, 0, 1, 1.0f, true, true, 0, 3, false},
        {"credited at 74.93", 74.9f, 0, 0, 1, 1.0f, true, true, 0, 3, false},
        {"credited in overdrive", 75.0f, 0, 0, 1, 1.0f, true, true, 0, 6, false},
        {"leader at 2 pays no bounty", 20.0f, 2, 0, 1, 1.0f, true, true, 2, 3, false},
        {"leader at 3 pays the bounty", 20.0f, 3, 0, 1, 1.0f, true, true, 3, 5, true},
        {"leader at 3 in overdrive", 80.0f, 3, 0, 1, 1.0f, true, true, 3, 10, true},
        {"tied top score: no leader", 20.0f, 3, 3, 1, 1.0f, true, true, 3, 3, false},
        {"knocker fallen but present still scores", 20.0f, 0, 0, 1, 1.0f, true, false, 0, 3, false},
        {"credit 3.5 s old has expired", 20.0f, 2, 0, 1, 3.5f, true, true, 1, 0, false},
        {"knocker left the match", 20.0f, 2, 0, 1, 1.0f, false, false, 1, 0, false},
        {"fell alone", 20.0f, 4, 0, NO_PLAYER, 0.0f, true, true, 3, 0, false},
        {"fell alone at 0 stays at 0", 20.0f, 0, 0, NO_PLAYER, 0.0f, true, true, 0, 0, false},
    };
    for (const Case &c : cases) {
        World w = arena(4, c.round_time);
        w.players[0].score = static_cast<int16_t>(c.faller_score);
        w.players[2].score = static_cast<int16_t>(c.bystander_score);
        w.players[1].present = c.hitter_present;
        w.players[1].alive = c.hitter_alive;
        // Slot 1 gets a pending respawn timer so the row with a fallen knocker has a consistently
        // fallen robot.
        w.players[1].respawn_timer = 1.0f;
        push_off(w, 0, c.hitter, c.credit_age);
        w.players[0].charging = 1; // held through the tick of the fall
        w.players[0].scrap_held = 1;
        w.items[5] = simtest::item_at(SCRAP_HELD, 0, 40.0f, 0.5f);

        EventList events{};
        InputRecord inputs[MAX_PLAYERS] = {};
        // The faller keeps holding charge on input through the step, to show that the fall ends
        // the charge anyway.
        inputs[0] = simtest::input(0, 0, true);
        world_step(w, inputs, &events);
        // A case counts as credited exactly when the knocker gains points; otherwise the fall is
        // recorded as a self-out.
        const bool credited = c.hitter_gain > 0;
        const PlayerState &f = w.players[0];
        EXPECT_EQ(f.score, c.faller_after) << c.what;
        EXPECT_EQ(w.players[1].score, c.hitter_gain) << c.what;
        EXPECT_EQ(w.players[1].ring_outs, credited ? 1 : 0) << c.what;
        EXPECT_EQ(f.self_outs, credited ? 0 : 1) << c.what;
        EXPECT_FALSE(f.alive);
        EXPECT_FALSE(f.charging);
        // In each case the fall starts a 1.6 s respawn timer, and the faller's held item is set
        // free.
        EXPECT_EQ(f.respawn_timer, 1.6f);
        EXPECT_EQ(f.scrap_held, 0);
        EXPECT_EQ(w.items[5].state, SCRAP_FREE) << c.what;

        // When a bounty is paid, its event comes before the ring-out it belongs to. The ring-out
        // is the last event, with the faller in a, the credited knocker or NO_PLAYER in b, and the
        // faller's position.
        const std::vector<uint8_t> expected_kinds =
            c.bounty ? std::vector<uint8_t>{EVENT_BOUNTY, EVENT_RING_OUT} : std::vector<uint8_t>{EVENT_RING_OUT};
        ASSERT_EQ(kinds(events), expected_kinds) << c.what;
        const GameEvent &ring = events.events[events.count - 1];
        EXPECT_EQ(ring.a, 0);
        EXPECT_EQ(ring.b, credited ? 1 : NO_PLAYER) << c.what;
        EXPECT_EQ(ring.x, f.x);
        if (c.bounty) {
            EXPECT_EQ(events.events[0].a, 0);
            EXPECT_EQ(events.events[0].b, 1);
        }
    }
}

TEST(RingOut, LeaderIsFixedBeforeTheFallsOfTheTick)
{
    // Slot 4 leads with 3. Slot 1 falls to slot 4 (now 6), then slot 4 falls
    // to slot 9: still the leader, so a bounty. Slot 6 rises to 6 by slot
    // 2's fall and then falls itself: not the leader, no bounty.
    World w = arena(10, 30.0f);
    w.players[4].score = 3;
    push_off(w, 1, 4, 0.5f);
    push_off(w, 2, 6, 0.5f);
    push_off(w, 4, 9, 0.5f);
    push_off(w, 6, 0, 0.5f);
    EventList events{};
    step_all(w, IDLE, &events);
    // Falls are handled in slot order 1, 2, 4, 6, and the bounty comes just before slot 4's
    // ring-out.
    EXPECT_EQ(kinds(events),
              (std::vector<uint8_t>{EVENT_RING_OUT, EVENT_RING_OUT, EVENT_BOUNTY, EVENT_RING_OUT, EVENT_RING_OUT}));
    // Slot 4 keeps the 6 it gained earlier in this tick, because its own fall is credited to slot
    // 9 and so costs it nothing. Slot 9 gets 3 + 2.
    EXPECT_EQ(w.players[4].score, 6);
    EXPECT_EQ(w.players[9].score, 5);
    EXPECT_EQ(w.players[6].score, 3);
    EXPECT_EQ(w.players[0].score, 3);
}

TEST(RingOut, CreditTravelsAlongAHardContact)
{
    // Slot 0 blasts slot 1 into slot 2, which is out of the blast's reach;
    // slot 2 falls without ever being knocked and still scores for slot 0.
    World w = arena(3, 10.0f);
    w.players[0] = robot_at(6.0f, 0.0f);
    w.players[1] = robot_at(7.0f, 0.0f);
    w.players[2] = robot_at(11.3f, 0.0f);
    w.players[0].charging = 1;
    w.players[0].charge_time = 1.0f;
    w.players[0].aim_x = -1.0f; // recoil away from the others

    EventList events{};
    bool slot2_was_hit = false;
    int ticks = 0;
    // Runs until slot 2 falls or 60 ticks pass. The list is cleared every tick, so after the loop
    // it holds only the events of the fall tick.
    while (w.players[2].alive && ticks < 60) {
        events.count = 0;
        step_all(w, IDLE, &events);
        for (int i = 0; i < events.count; ++i) {
            // Records any HIT on slot 2 across all the ticks, to show that the blast itself never
            // reached it.
            slot2_was_hit |= events.events[i].kind == EVENT_HIT && events.events[i].b == 2;
        }
        ++ticks;
    }
    ASSERT_FALSE(w.players[2].alive);
    EXPECT_FALSE(slot2_was_hit);
    bool found = false;
    for (int i = 0; i < events.count; ++i) {
        if (events.events[i].kind == EVENT_RING_OUT && events.events[i].a == 2) {
            EXPECT_EQ(events.events[i].b, 0);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    // At least 3 points for the relayed ring-out. The single counted hit is the blast's strike on
    // slot 1.
    EXPECT_GE(w.players[0].score, 3);
    EXPECT_EQ(w.players[0].hits, 1);
}

TEST(CatchUp, SuperMagnetGoesToTheTrailersOfASpreadField)
{
    struct Case {
        const char *what;
        std::vector<int> scores; // one per present slot
        std::vector<int> super;  // expected flags
    };
    // In these cases the flag goes to the slots at the bottom score once the spread from top to
    // bottom reaches 5; with two players nobody gets it, even at a spread of 7. For example, {3,
    // -2, 1, -2} spreads 5, so both slots at -2 get it and the slot at 1 does not.
    const Case cases[] = {
        {"two players never", {7, 0}, {0, 0}},
        {"spread of 5", {5, 0, 0}, {0, 1, 1}},
        {"spread of 4", {4, 0, 0}, {0, 0, 0}},
        {"negative floor", {3, -2, 1, -2}, {0, 1, 0, 1}},
    };
    for (const Case &c : cases) {
        World w = arena(static_cast<int>(c.scores.size()), 15.0f);
        for (size_t i = 0; i < c.scores.size(); ++i) {
            w.players[i].score = static_cast<int16_t>(c.scores[i]);
        }
        w.players[15].super_magnet = 1; // not present: cleared all the same
        step_all(w, IDLE);
        for (size_t i = 0; i < c.super.size(); ++i) {
            EXPECT_EQ(w.players[i].super_magnet, c.super[i]) << c.what << " slot " << i;
        }
        EXPECT_FALSE(w.players[15].super_magnet) << c.what;
    }
}

TEST(CatchUp, FallenPlayersCountButAbsentOnesDoNot)
{
    // Present scores are 6, 0 and 1 with slot 1 fallen, a spread of 6, so fallen slot 1 at the
    // bottom gets the magnet. Absent slot 3, at -5, would be the bottom if absent slots counted.
    World w = arena(3, 15.0f);
    w.players[0].score = 6;
    w.players[1].alive = 0;
    w.players[1].respawn_timer = 1.0f;
    w.players[2].score = 1;
    w.players[3].score = -5; // not present
    step_all(w, IDLE);
    EXPECT_TRUE(w.players[1].super_magnet);
    EXPECT_FALSE(w.players[2].super_magnet);
    EXPECT_FALSE(w.players[3].super_magnet);
}

class RoundEnd : public ::testing::Test {
protected:
    // Five robots half a tick before 90 s, so one step ends the round.
    World w = arena(5, 90.0f - TICK_DT * 0.5f);
    EventList events{};
};

TEST_F(RoundEnd, AwardsComeInCategoryOrderToTheLowestOfEqualSlots)
{
    // Slot 3 wins on a score of 9. Ring-outs go to slot 3 (3 against 1); hits tie at 4 between
    // slots 1 and 4 and go to slot 1; overheats go to slot 4.
    w.players[0].score = 2;
    w.players[3].score = 9;
    w.players[1].hits = 4;
    w.players[4].hits = 4;
    w.players[2].ring_outs = 1;
    w.players[3].ring_outs = 3;
    w.players[4].overheats = 2;
    w.players[9].hits = 50; // absent players win nothing
    step_all(w, IDLE, &events);
    ASSERT_EQ(kinds(events), (std::vector<uint8_t>{EVENT_ROUND_OVER, EVENT_AWARD, EVENT_AWARD, EVENT_AWARD}));
    EXPECT_EQ(events.events[0].a, 3);
    struct Award {
        uint8_t slot;
        uint8_t category;
        float count;
    };
    // Awards arrive in category order (ring-outs, hits, overheats) rather than by slot, each with
    // its count in x and 0 in y.
    const Award expected[] = {{3, AWARD_RING_OUTS, 3.0f}, {1, AWARD_HITS, 4.0f}, {4, AWARD_OVERHEATS, 2.0f}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events.events[i + 1].a, expected[i].slot) << i;
        EXPECT_EQ(events.events[i + 1].b, expected[i].category) << i;
        EXPECT_EQ(events.events[i + 1].x, expected[i].count) << i;
        EXPECT_EQ(events.events[i + 1].y, 0.0f);
    }
}

TEST_F(RoundEnd, NobodyPresentMeansNoWinnerAndNoAward)
{
    // Counters are set but nobody is present, so the round-over event names NO_PLAYER and no award
    // follows.
    for (PlayerState &p : w.players) {
        p.present = 0;
        p.hits = 3;
    }
    step_all(w, IDLE, &events);
    ASSERT_EQ(events.count, 1);
    EXPECT_EQ(events.events[0].kind, EVENT_ROUND_OVER);
    EXPECT_EQ(events.events[0].a, NO_PLAYER);
}

TEST_F(RoundEnd, NegativeScoresStillHaveAWinner)
{
    // Every score is negative, and the highest, -1 at slot 2, still wins.
    for (int i = 0; i < 5; ++i) {
        w.players[i].score = -3;
    }
    w.players[2].score = -1;
    step_all(w, IDLE, &events);
    EXPECT_EQ(events.events[0].a, 2);
}

TEST_F(RoundEnd, RingOutOfTheLastTickCountsForTheRound)
{
    w.players[1].score = 2;
    w.players[2].score = 1;
    // Slot 4 falls on the very tick the round ends, credited to slot 2, whose 1 + 3 = 4 overtakes
    // slot 1's 2. The ring-out is scored before ROUND_OVER; with hits and overheats all at zero,
    // only the ring-out award is sent.
    push_off(w, 4, 2, 1.0f);
    step_all(w, IDLE, &events);
    ASSERT_EQ(kinds(events), (std::vector<uint8_t>{EVENT_RING_OUT, EVENT_ROUND_OVER, EVENT_AWARD}));
    EXPECT_EQ(events.events[1].a, 2);
    EXPECT_EQ(events.events[2].a, 2);
    EXPECT_EQ(events.events[2].b, AWARD_RING_OUTS);
}

TEST(Overheat, CountsOnceWithTheRobotsPositionAfterItsStep)
{
    World w = arena(2, 20.0f);
    PlayerState &p = w.players[1];
    // The cooldown goes back to 0 so the charge held from input can start at once.
    p.cooldown = 0.0f;
    InputRecord inputs[MAX_PLAYERS] = {};
    // Moves and holds charge for 120 ticks. The single overheat must come at tick 79, and its
    // event position must equal the robot's position after that tick's movement.
    inputs[1] = simtest::input(40, 0, true);
    int events_seen = 0;
    for (int tick = 1; tick <= 120; ++tick) {
        EventList events{};
        world_step(w, inputs, &events);
        for (int i = 0; i < events.count; ++i) {
            if (events.events[i].kind == EVENT_OVERHEAT) {
                ++events_seen;
                EXPECT_EQ(tick, 79);
                EXPECT_EQ(events.events[i].a, 1);
                EXPECT_EQ(events.events[i].x, p.x);
                EXPECT_EQ(events.events[i].y, p.y);
            }
        }
    }
    EXPECT_EQ(events_seen, 1);
    EXPECT_EQ(p.overheats, 1);
}

TEST(Overheat, AKnockStunIsNotAnOverheat)
{
    World w = arena(2, 20.0f);
    w.players[0].charging = 1;
    w.players[0].charge_time = 0.5f;
    // Within the blast's reach, 1.3 from the blaster: the knock stuns slot 1, but that stun must
    // not count as an overheat.
    w.players[1].x = w.players[0].x + 1.3f;
    w.players[1].y = w.players[0].y;
    EventList events{};
    step_all(w, IDLE, &events);
    EXPECT_GT(w.players[1].stun, 0.0f);
    EXPECT_EQ(w.players[1].overheats, 0);
    EXPECT_EQ(simtest::count_kind(events, EVENT_OVERHEAT), 0);
}

TEST(EventOverflow, RulesApplyWhenEventsAreDropped)
{
    World start = arena(8, 30.0f);
    start.players[3].score = 4;
    // Slots 0, 2, 3 and 5 fall, credited to slots 1, 3, 4 and 6. Slot 3 leads with 4, so its fall
    // pays slot 4 a bounty: five events in all.
    for (int slot : {0, 2, 3, 5}) {
        push_off(start, slot, static_cast<uint8_t>(slot + 1), 1.0f);
    }

    World with_room = start;
    EventList room{};
    step_all(with_room, IDLE, &room);
    ASSERT_EQ(room.count, 5); // one bounty, four ring-outs

    World nearly_full = start;
    EventList full{};
    // Only one place is left in the list, so the first event of the tick, slot 0's ring-out, fits
    // and the rest are dropped.
    full.count = MAX_EVENTS - 1;
    step_all(nearly_full, IDLE, &full);
    EXPECT_EQ(full.count, MAX_EVENTS);
    EXPECT_EQ(full.events[MAX_EVENTS - 1].kind, EVENT_RING_OUT) << "the 96th is stored";
    EXPECT_EQ(full.events[MAX_EVENTS - 1].a, 0);

    World without = start;
    // A null list must lead to the same world as well.
    step_all(without, IDLE, nullptr);

    // All three runs must reach identical worlds, so scoring never depends on whether events could
    // be stored; slot 4 gets 3 + 2 and slot 1 gets 3.
    EXPECT_TRUE(simtest::same_world(with_room, nearly_full));
    EXPECT_TRUE(simtest::same_world(with_room, without));
    EXPECT_EQ(without.players[4].score, 5);
    EXPECT_EQ(without.players[1].score, 3);
}

} // namespace
