// Robot contacts with credit passing, knocks, scrap release and blasts.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/sim.h"
#include "sim_fixture.h"

namespace {

using simtest::item_at;
using simtest::robot_at;

// a and b are references into players slots 0 and 1, so whatever the tests assign to them, or to w
// as a whole, is what collide_players sees.
class Contacts : public ::testing::Test {
protected:
    World w = simtest::empty_world(20.0f);
    PlayerState &a = w.players[0];
    PlayerState &b = w.players[1];

    // Both robots stand on y = 0, so the contact normal is the x axis and only x positions and vx
    // change.
    void place(float ax, float avx, float bx, float bvx)
    {
        a = robot_at(ax, 0.0f);
        b = robot_at(bx, 0.0f);
        a.vx = avx;
        b.vx = bvx;
    }
};

// The expected pushes fit a contact distance of 1.2 with the overlap split evenly: at 1.1 the
// overlap is 0.1, so each robot moves 0.05; at 0.5 it is 0.7, so each moves 0.35.
TEST_F(Contacts, SeparationOnlyWhenTouching)
{
    struct Case {
        float distance;
        float push; // each robot moves this far apart
    };
    const Case cases[] = {
        {1.3f, 0.0f},  {1.2f, 0.0f},                   // exactly touching: no contact
        {1.1f, 0.05f}, {0.5f, 0.35f}, {0.0005f, 0.0f}, // centres coincide: no normal, nothing done
    };
    for (const Case &c : cases) {
        // A stays at the origin and B sits at the case's distance along +x, so a push shows as a
        // negative a.x and a larger b.x.
        place(0.0f, 0.0f, c.distance, 0.0f);
        collide_players(w, 0, 1);
        EXPECT_NEAR(a.x, -c.push, 1e-6f) << c.distance;
        EXPECT_NEAR(b.x, c.distance + c.push, 1e-6f) << c.distance;
        EXPECT_EQ(a.vx, 0.0f);
        EXPECT_EQ(b.vx, 0.0f);
    }
}

TEST_F(Contacts, SeparatingRobotsKeepTheirVelocities)
{
    // The robots overlap by 0.2 and are pushed back to exactly 1.2 apart; they already move apart
    // (A at -2, B at +3), so no impulse changes their velocities.
    place(0.0f, -2.0f, 1.0f, 3.0f);
    collide_players(w, 0, 1);
    EXPECT_NEAR(b.x - a.x, 1.2f, 1e-6f);
    EXPECT_EQ(a.vx, -2.0f);
    EXPECT_EQ(b.vx, 3.0f);
}

TEST_F(Contacts, HeadOnExchangesMomentumWithRestitution)
{
    // The closing speed is 10, and equal robots bouncing with restitution 0.9 leave at 9 relative,
    // so each ends at 4.5 away from the other.
    place(0.0f, 5.0f, 1.1f, -5.0f);
    collide_players(w, 0, 1);
    EXPECT_FLOAT_EQ(a.vx, -4.5f);
    EXPECT_FLOAT_EQ(b.vx, 4.5f);
    EXPECT_NEAR(a.vy, 0.0f, 1e-6f);
}

// In these cases credit passes only when the closing speed exceeds 4 and the striker's credit is
// under 3.5 s old. The faster robot along the normal is the striker, and B on a tie. The struck
// robot takes the striker's last_hitter, stamped with the current round time, and never receives a
// credit that names itself.
TEST_F(Contacts, CreditPassesOnlyOnRecentHardContacts)
{
    struct Case {
        const char *what;
        float avx, bvx; // along the normal, A towards B is +
        uint8_t a_hitter;
        float a_time; // A's credit
        uint8_t b_hitter;
        float b_time; // B's credit
        float now;
        uint8_t a_expect;
        float a_expect_time;
        uint8_t b_expect;
        float b_expect_time;
    };
    const Case cases[] = {
        {"A strikes: B inherits A's credit", 8.0f, 0.0f, 5, 10.0f, NO_PLAYER, 0.0f, 12.0f, 5, 10.0f, 5, 12.0f},
        {"B strikes: A inherits B's credit", 0.0f, -8.0f, NO_PLAYER, 0.0f, 6, 11.0f, 12.0f, 6, 12.0f, 6, 11.0f},
        {"equal speeds: B is the striker", 5.0f, -5.0f, 2, 11.0f, 6, 11.0f, 12.0f, 6, 12.0f, 6, 11.0f},
        {"closing at exactly 4: no credit", 2.0f, -2.0f, NO_PLAYER, 0.0f, 6, 11.0f, 12.0f, NO_PLAYER, 0.0f, 6, 11.0f},
        {"striker without credit", 8.0f, 0.0f, NO_PLAYER, 0.0f, 3, 9.0f, 12.0f, NO_PLAYER, 0.0f, 3, 9.0f},
        {"credit 3.4 s old still passes", 8.0f, 0.0f, 5, 10.0f, NO_PLAYER, 0.0f, 13.4f, 5, 10.0f, 5, 13.4f},
        {"credit 3.5 s old has expired", 8.0f, 0.0f, 5, 10.0f, NO_PLAYER, 0.0f, 13.5f, 5, 10.0f, NO_PLAYER, 0.0f},
        {"never to the credited robot itself", 8.0f, 0.0f, 1, 10.0f, 4, 9.0f, 12.0f, 1, 10.0f, 4, 9.0f},
    };
    for (const Case &c : cases) {
        // 1.1 apart is always inside the 1.2 contact distance, so every case makes a contact with
        // the velocities given.
        place(0.0f, c.avx, 1.1f, c.bvx);
        w.round_time = c.now;
        a.last_hitter = c.a_hitter;
        a.last_hit_time = c.a_time;
        b.last_hitter = c.b_hitter;
        b.last_hit_time = c.b_time;
        collide_players(w, 0, 1);
        EXPECT_EQ(a.last_hitter, c.a_expect) << c.what;
        EXPECT_FLOAT_EQ(a.last_hit_time, c.a_expect_time) << c.what;
        EXPECT_EQ(b.last_hitter, c.b_expect) << c.what;
        EXPECT_FLOAT_EQ(b.last_hit_time, c.b_expect_time) << c.what;
        // Whatever happens to credit, a plain contact leaves stun and the hit counters untouched.
        EXPECT_EQ(a.stun, 0.0f) << "a contact never stuns";
        EXPECT_EQ(a.hits + b.hits, 0) << "nor counts as a hit";
    }
}

// The knock adds direction (0.6, 0.8) times 10 to the victim's velocity: vx 1 + 6 = 7 and vy 0 + 8
// = 8. Stun rises to at least 0.35 but never drops, so 0.1 becomes 0.35 while 1.0 stays. The
// charge is cancelled, but cooldown and blast_power are left as they were.
TEST_F(Contacts, KnockStunsCancelsChargeAndCredits)
{
    struct Case {
        float stun_before;
        float stun_after;
    };
    const Case cases[] = {{0.0f, 0.35f}, {0.1f, 0.35f}, {1.0f, 1.0f}};
    for (const Case &c : cases) {
        // w is rebuilt for each case, so nothing from the previous case's knock carries over; the
        // 30 passed in is the round time that last_hit_time must match.
        w = simtest::empty_world(30.0f);
        w.players[2] = robot_at(0.0f, 0.0f);
        w.players[5] = robot_at(2.0f, 1.0f);
        PlayerState &victim = w.players[5];
        victim.stun = c.stun_before;
        victim.charging = 1;
        victim.charge_time = 1.5f;
        victim.cooldown = -0.02f;
        victim.blast_power = 0.4f;
        victim.vx = 1.0f;
        EventList events{};
        knock_player(w, 2, 5, 0.6f, 0.8f, 10.0f, &events);
        EXPECT_FLOAT_EQ(victim.vx, 7.0f);
        EXPECT_FLOAT_EQ(victim.vy, 8.0f);
        EXPECT_EQ(victim.stun, c.stun_after);
        EXPECT_EQ(victim.last_hitter, 2);
        EXPECT_EQ(victim.last_hit_time, 30.0f);
        EXPECT_FALSE(victim.charging);
        EXPECT_EQ(victim.charge_time, 0.0f);
        EXPECT_EQ(victim.cooldown, -0.02f);
        EXPECT_EQ(victim.blast_power, 0.4f);
        EXPECT_EQ(w.players[2].hits, 1);
        ASSERT_EQ(events.count, 1);
        EXPECT_EQ(events.events[0].kind, EVENT_HIT);
        EXPECT_EQ(events.events[0].a, 2);
        EXPECT_EQ(events.events[0].b, 5);
        EXPECT_EQ(events.events[0].x, 2.0f); // where the victim stood
        EXPECT_EQ(events.events[0].y, 1.0f);
    }
}

// With the list already full no event is added, but the hit is still counted (255 + 1 wraps to 0)
// and the victim is still credited.
TEST_F(Contacts, KnockCountsTheHitWhenTheListIsFull)
{
    w.players[0] = robot_at(0.0f, 0.0f);
    w.players[1] = robot_at(1.0f, 0.0f);
    w.players[0].hits = 255;
    EventList events{};
    events.count = MAX_EVENTS;
    knock_player(w, 0, 1, 1.0f, 0.0f, 5.0f, &events);
    EXPECT_EQ(events.count, MAX_EVENTS);
    EXPECT_EQ(w.players[0].hits, 0) << "counters wrap in 8 bits";
    EXPECT_EQ(w.players[1].last_hitter, 0);
}

// Released scrap flies out from the robot centre at speed 4, plus half the robot's velocity. Item
// 0 sits at offset (0.85, 0), so vx = 4 + 0.5 × 2 = 5. Item 3 sits at (0, -0.85), so it gets vy =
// -4 and vx = 1. Position, owner and age are kept, and only items HELD by this robot change.
TEST_F(Contacts, ReleaseSendsHeldScrapOutwards)
{
    w.players[4] = robot_at(1.0f, 1.0f);
    w.players[4].vx = 2.0f;
    w.players[4].scrap_held = 2;
    w.items[0] = item_at(SCRAP_HELD, 4, 1.85f, 1.0f);
    w.items[3] = item_at(SCRAP_HELD, 4, 1.0f, 0.15f);
    w.items[5] = item_at(SCRAP_HELD, 7, 1.0f, 1.5f); // someone else's
    w.items[6] = item_at(SCRAP_FLYING, 4, 1.0f, 1.5f, 9.0f, 0.0f);
    w.items[0].age = 3.0f;
    release_scrap(w, 4);
    EXPECT_EQ(w.players[4].scrap_held, 0);
    EXPECT_EQ(w.items[0].state, SCRAP_FREE);
    EXPECT_NEAR(w.items[0].vx, 4.0f + 1.0f, 1e-2f); // outwards plus half the robot's velocity
    EXPECT_NEAR(w.items[0].vy, 0.0f, 1e-6f);
    EXPECT_EQ(w.items[0].owner, 4);
    EXPECT_EQ(w.items[0].age, 3.0f);
    EXPECT_EQ(w.items[0].x, 1.85f);
    EXPECT_EQ(w.items[3].state, SCRAP_FREE);
    EXPECT_NEAR(w.items[3].vx, 1.0f, 1e-6f);
    EXPECT_NEAR(w.items[3].vy, -4.0f, 1e-2f);
    EXPECT_EQ(w.items[5].state, SCRAP_HELD);
    EXPECT_EQ(w.items[6].state, SCRAP_FLYING);
    EXPECT_EQ(w.items[6].vx, 9.0f);
}

// same_world compares the whole world, so this proves that release_scrap touches nothing but the
// count when no item is HELD by the robot.
TEST_F(Contacts, ReleaseWithNothingHeldOnlyZeroesTheCount)
{
    w.players[4] = robot_at(1.0f, 1.0f);
    w.players[4].scrap_held = 3; // out of step with the table
    w.items[1] = item_at(SCRAP_FREE, 4, 1.5f, 1.0f);
    const World before = w;
    release_scrap(w, 4);
    World expected = before;
    expected.players[4].scrap_held = 0;
    EXPECT_TRUE(simtest::same_world(w, expected));
}

// The blaster stands at the origin in slot 3 with full power; each test changes only what it
// needs.
class Blast : public ::testing::Test {
protected:
    World w = simtest::empty_world(20.0f);
    EventList events{};
    PlayerState &s = w.players[3];

    void SetUp() override
    {
        s = robot_at(0.0f, 0.0f);
        s.blast_power = 1.0f;
    }
};

// The strength byte is power × 255, truncated: 0.25 gives 63.75 → 63, 0.5 gives 127.5 → 127, and
// 1.0 gives 255.
TEST_F(Blast, StrengthByteIsTruncatedPower)
{
    const float powers[] = {0.25f, 0.5f, 1.0f};
    const uint8_t bytes[] = {63, 127, 255};
    for (int i = 0; i < 3; ++i) {
        events.count = 0;
        s.blast_power = powers[i];
        perform_blast(w, 3, &events);
        ASSERT_EQ(events.count, 1);
        EXPECT_EQ(events.events[0].kind, EVENT_BLAST);
        EXPECT_EQ(events.events[0].a, 3);
        EXPECT_EQ(events.events[0].b, bytes[i]);
    }
}

// The reach is 3.6. At power 1 the force is 15 × (1 - 0.6 × d / 3.6): 10.5 at 1.8 and 6 at the
// very edge. A robot just past the edge, or exactly on the centre with no direction, is not
// knocked, gets no hit event and adds no hit.
TEST_F(Blast, KnockForceFallsWithDistanceToTheEdge)
{
    struct Case {
        float distance;
        bool knocked;
        float force; // at power 1
    };
    const Case cases[] = {
        {0.0f, false, 0.0f}, // on the blaster's centre: no direction
        {1.8f, true, 10.5f}, // halfway: 15 * (1 - 0.3)
        {3.6f, true, 6.0f},  // the very edge
        {3.61f, false, 0.0f},
    };
    for (const Case &c : cases) {
        // The target stands straight above the blaster along +y, so the whole knock shows in vy.
        // robot_at resets the slot for every case.
        w.players[9] = robot_at(0.0f, c.distance);
        w.players[9].last_hitter = NO_PLAYER;
        s.hits = 0;
        events.count = 0;
        perform_blast(w, 3, &events);
        EXPECT_EQ(w.players[9].last_hitter == 3, c.knocked) << c.distance;
        EXPECT_NEAR(w.players[9].vy, c.force, 1e-4f) << c.distance;
        EXPECT_EQ(events.count, c.knocked ? 2 : 1);
        EXPECT_EQ(s.hits, c.knocked ? 1 : 0);
    }
}

// Hit events follow the single blast event in slot order (1 before 12), whatever the distances. A
// robot that is not alive or not present is skipped without an event.
TEST_F(Blast, HitsFollowTheBlastInSlotOrder)
{
    w.players[1] = robot_at(-1.0f, 0.0f);
    w.players[12] = robot_at(0.0f, 2.0f);
    w.players[7] = robot_at(2.0f, 0.0f);
    w.players[7].alive = 0; // fallen robots are not knocked
    w.players[8] = robot_at(0.0f, -1.0f);
    w.players[8].present = 0;
    perform_blast(w, 3, &events);
    ASSERT_EQ(events.count, 3);
    EXPECT_EQ(events.events[0].kind, EVENT_BLAST);
    EXPECT_EQ(events.events[1].kind, EVENT_HIT);
    EXPECT_EQ(events.events[1].b, 1);
    EXPECT_EQ(events.events[2].b, 12);
    EXPECT_EQ(w.players[7].vx, 0.0f);
    EXPECT_EQ(w.players[8].vy, 0.0f);
    EXPECT_EQ(s.vx, 0.0f) << "the blaster itself is not pushed by its blast";
}

// For aim (0, 1), at angle π/2, the six held items fan out at ±0.11, ±0.33 and ±0.55 rad, assigned
// in slot order. Each is placed 0.85 from the centre and leaves at 19 along its angle, plus 0.3 of
// the blaster's vx (2 × 0.3 = 0.6). Each becomes FLYING with age reset to 0.
TEST_F(Blast, LaunchesHeldScrapInAFanAlongTheAim)
{
    s.aim_x = 0.0f;
    s.aim_y = 1.0f;
    s.vx = 2.0f;
    s.scrap_held = 6;
    const int held_slots[] = {0, 2, 5, 9, 20, 31};
    for (int i : held_slots) {
        w.items[i] = item_at(SCRAP_HELD, 3, 0.5f, 0.5f);
        w.items[i].age = 4.0f;
    }
    perform_blast(w, 3, &events);
    const float offsets[] = {-0.55f, -0.33f, -0.11f, 0.11f, 0.33f, 0.55f};
    for (int k = 0; k < 6; ++k) {
        const ScrapItem &it = w.items[held_slots[k]];
        const float theta = 1.5707964f + offsets[k];
        EXPECT_EQ(it.state, SCRAP_FLYING);
        EXPECT_EQ(it.owner, 3);
        EXPECT_EQ(it.age, 0.0f);
        EXPECT_NEAR(it.x, 0.85f * std::cos(theta), 1e-5f) << k;
        EXPECT_NEAR(it.y, 0.85f * std::sin(theta), 1e-5f) << k;
        EXPECT_NEAR(it.vx, 19.0f * std::cos(theta) + 0.6f, 1e-4f) << k;
        EXPECT_NEAR(it.vy, 19.0f * std::sin(theta), 1e-4f) << k;
    }
    EXPECT_EQ(s.scrap_held, 0);
}

// A lone item gets no fan offset and flies straight along the aim. At power 0.25 it leaves at
// 13.3, which is 0.7 of the full-power 19, and the robot's zero velocity adds nothing.
TEST_F(Blast, SingleItemFliesStraightAtLeastPower)
{
    s.blast_power = 0.25f;
    s.aim_x = -1.0f;
    s.aim_y = 0.0f;
    s.scrap_held = 1;
    w.items[4] = item_at(SCRAP_HELD, 3, 0.0f, 0.85f);
    perform_blast(w, 3, &events);
    EXPECT_NEAR(w.items[4].x, -0.85f, 1e-6f);
    EXPECT_NEAR(w.items[4].y, 0.0f, 1e-6f);
    EXPECT_NEAR(w.items[4].vx, -13.3f, 1e-4f);
    EXPECT_NEAR(w.items[4].vy, 0.0f, 1e-5f);
}

TEST_F(Blast, PushesFreeScrapAndLeavesOtherScrapAlone)
{
    // Free scrap is pushed with up to 12, so at halfway (1.8 of 3.6) it gets 12 × 0.5 = 6 along
    // +x.
    w.items[0] = item_at(SCRAP_FREE, NO_PLAYER, 1.8f, 0.0f);  // halfway: 12 * 0.5
    w.items[1] = item_at(SCRAP_FREE, NO_PLAYER, 0.0f, -3.7f); // out of reach
    w.items[2] = item_at(SCRAP_HELD, 6, 1.0f, 0.0f);          // someone else's
    w.items[3] = item_at(SCRAP_FLYING, 6, 0.5f, 0.0f, 5.0f, 5.0f);
    // Scrap exactly on the blaster's centre has no push direction, so it keeps zero velocity, just
    // as a robot there does.
    w.items[4] = item_at(SCRAP_FREE, NO_PLAYER, 0.0f, 0.0f); // on the centre
    perform_blast(w, 3, &events);
    EXPECT_NEAR(w.items[0].vx, 6.0f, 1e-5f);
    EXPECT_EQ(w.items[0].state, SCRAP_FREE);
    EXPECT_EQ(w.items[1].vy, 0.0f);
    EXPECT_EQ(w.items[2].state, SCRAP_HELD);
    EXPECT_EQ(w.items[2].vx, 0.0f);
    EXPECT_EQ(w.items[3].vx, 5.0f);
    EXPECT_EQ(w.items[4].vx, 0.0f);
    EXPECT_EQ(events.count, 1) << "no robot in reach: only the blast event";
}

} // namespace
