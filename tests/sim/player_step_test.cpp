// One robot's own tick: stick, aim, charge, overheat, blast release,
// steering cap and friction, and the prediction wrapper around it.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/sim.h"
#include "sim_fixture.h"

namespace {

using simtest::input;
using simtest::robot_at;

// With the 1/30 s tick, this keeps 1 - 6/30 = 0.8 of the speed, so normal friction removes 20 % a
// tick.
constexpr float FRICTION_KEEP = 1.0f - 6.0f * TICK_DT; // share of speed left by normal friction

// The aim turns only when the stick length reaches 0.2: 25/127 ≈ 0.197 keeps the aim, and 38/127 ≈
// 0.299 turns it. The new aim is the stick direction normalised, and -128 is treated as -127.
TEST(PlayerStep, AimFollowsStickOnlyBeyondDeadZone)
{
    struct Case {
        const char *what;
        int mx, my;
        float aim_x, aim_y;
    };
    const Case cases[] = {
        {"released stick keeps aim", 0, 0, 1.0f, 0.0f},
        {"stick of 0.2 keeps aim", 0, 25, 1.0f, 0.0f}, // 25/127 < 0.2
        {"stick of 0.3 turns aim", 0, 38, 0.0f, 1.0f},
        {"full tilt down", 0, 127, 0.0f, 1.0f},
        {"diagonal beyond full tilt is normalised", 127, 127, 0.70710677f, 0.70710677f},
        {"-128 clamps to full tilt left", -128, 0, -1.0f, 0.0f},
    };
    for (const Case &c : cases) {
        // A fresh robot from robot_at aims along (1, 0), which is what a kept aim is compared
        // against.
        PlayerState r = robot_at(0.0f, 0.0f);
        player_step(r, input(c.mx, c.my, false));
        EXPECT_FLOAT_EQ(r.aim_x, c.aim_x) << c.what;
        EXPECT_FLOAT_EQ(r.aim_y, c.aim_y) << c.what;
    }
}

TEST(PlayerStep, SmallStickStillSteers)
{
    PlayerState r = robot_at(0.0f, 0.0f);
    // Acceleration is the stick fraction times 42 per second, so (20/127) × 42 / 30 ≈ 0.22 is
    // added before friction, even inside the aim dead zone.
    player_step(r, input(20, 0, false)); // length 0.157: no aim change, but it pushes
    const float expected_vx = ((20.0f / 127.0f) * 42.0f) * TICK_DT * FRICTION_KEEP;
    EXPECT_NEAR(r.vx, expected_vx, 1e-6f);
    EXPECT_EQ(r.aim_x, 1.0f);
    EXPECT_GT(r.x, 0.0f);
}

TEST(PlayerStep, MinusOneTwentyEightSteersExactlyAsFullTiltLeft)
{
    PlayerState a = robot_at(1.0f, 2.0f);
    PlayerState b = a;
    // Charge is held in 4 of every 7 ticks, so the two robots are compared through charges and
    // releases as well as steering.
    for (int i = 0; i < 20; ++i) {
        player_step(a, input(-128, 0, i % 7 < 4));
        player_step(b, input(-127, 0, i % 7 < 4));
        ASSERT_TRUE(simtest::same_player(a, b)) << "tick " << i;
    }
}

TEST(PlayerStep, SpeedCapDependsOnChargeAndSteering)
{
    struct Case {
        const char *what;
        float vx;
        int mx;
        bool magnet;
        float expected_vx;
    };
    // Full tilt adds 42/30 = 1.4 a tick. Once a cap applies it removes at most that one tick's
    // gain: from 4 with the 3.85 charging cap, 4 + 1.4 - 1.4 = 4. Unsteered robots, and this
    // case's tiny stick, keep everything they have before friction.
    const Case cases[] = {
        // Below the cap: acceleration then friction.
        {"walking under the cap", 4.0f, 127, false, (4.0f + 1.4000001f) * FRICTION_KEEP},
        // A new charge caps at 3.85 but removes at most one tick of acceleration.
        {"charging start over the cap", 4.0f, 127, true, 4.0f * FRICTION_KEEP},
        // Far above the cap, the cap removes 1.4 only.
        {"fast and steered", 15.0f, 127, false, 15.0f * FRICTION_KEEP},
        // Unsteered robots are never capped: only friction (20 % a tick).
        {"fast and unsteered", 15.0f, 0, false, 15.0f * FRICTION_KEEP},
        {"fast, tiny stick", 15.0f, 12, false, (15.0f + (12.0f / 127.0f) * 42.0f * TICK_DT) * FRICTION_KEEP},
    };
    for (const Case &c : cases) {
        PlayerState r = robot_at(0.0f, 0.0f);
        r.vx = c.vx;
        player_step(r, input(c.mx, 0, c.magnet));
        EXPECT_NEAR(r.vx, c.expected_vx, 2e-5f) << c.what;
        EXPECT_EQ(r.vy, 0.0f) << c.what;
    }
}

TEST(PlayerStep, ChargingHoldsSpeedBelowTheChargingCap)
{
    PlayerState r = robot_at(0.0f, 0.0f);
    float top = 0.0f;
    // Sixty ticks of full-tilt charging stay at or under the 3.85 charging cap while still
    // reaching above 3.
    for (int i = 0; i < 60; ++i) {
        player_step(r, input(127, 0, true));
        ASSERT_TRUE(r.charging) << "tick " << i;
        top = std::max(top, r.vx);
    }
    EXPECT_LE(top, 3.8500001f);
    EXPECT_GT(top, 3.0f);
}

TEST(PlayerStep, HoldingStartsAChargeInTheSameTick)
{
    PlayerState r = robot_at(0.0f, 0.0f);
    player_step(r, input(0, 0, true));
    EXPECT_TRUE(r.charging);
    // The charge counts the tick it starts in, so charge_time is exactly one TICK_DT after the
    // first held tick.
    EXPECT_EQ(r.charge_time, TICK_DT);
}

TEST(PlayerStep, OverheatComesInThe79thChargingTick)
{
    PlayerState r = robot_at(0.0f, 0.0f);
    // 78 ticks of 1/30 s give 2.6 s, accumulated in float to 2.599999; the 79th charging tick
    // overheats.
    for (int tick = 1; tick <= 78; ++tick) {
        player_step(r, input(0, 0, true));
        ASSERT_TRUE(r.charging) << "tick " << tick;
        ASSERT_EQ(r.stun, 0.0f);
    }
    EXPECT_NEAR(r.charge_time, 2.599999f, 1e-6f);
    r.vx = 2.0f;
    player_step(r, input(127, 0, true));
    EXPECT_FALSE(r.charging);
    EXPECT_EQ(r.charge_time, 0.0f);
    // Overheating drops the charge without a blast, stuns for 1.3 s, and sets a 1.3 s cooldown.
    EXPECT_EQ(r.cooldown, 1.3f);
    EXPECT_EQ(r.stun, 1.3f);
    EXPECT_EQ(r.blast_power, 0.0f);
    // No steering in that tick, and the stunned friction applies.
    EXPECT_FLOAT_EQ(r.vx, 2.0f - (2.0f * 1.8000001f) * TICK_DT);
}

TEST(PlayerStep, ReleaseBlastsWithPowerByChargeTime)
{
    struct Case {
        int ticks_held;
        float power;
    };
    // The cases fit a power equal to the charge time in seconds, held between 0.25 and 1: a tap
    // still gives 0.25, and 15 ticks give 0.5.
    const Case cases[] = {
        {1, 0.25f}, // a tap
        {3, 0.25f}, // 0.1 s
        {15, 0.5f}, // 0.5 s
        {30, 1.0f}, // 1 s reached in the 30th tick
        {60, 1.0f}, // 2 s
    };
    for (const Case &c : cases) {
        PlayerState r = robot_at(0.0f, 0.0f);
        for (int i = 0; i < c.ticks_held; ++i) {
            player_step(r, input(0, 0, true));
        }
        player_step(r, input(0, 0, false));
        EXPECT_NEAR(r.blast_power, c.power, 1e-5f) << c.ticks_held << " ticks";
        EXPECT_FALSE(r.charging);
        EXPECT_EQ(r.charge_time, 0.0f);
        EXPECT_EQ(r.cooldown, 0.45f);
    }
}

TEST(PlayerStep, RecoilGrowsWithHeldScrap)
{
    struct Case {
        int scrap;
        float power_ticks;
        float recoil;
    };
    // 40 charging ticks pass the 30 needed for full power. Velocity is zeroed after each charging
    // tick, so the release tick's recoil followed by one normal friction step is all that remains.
    const Case cases[] = {
        {0, 1, 0.75f},  // least power, no scrap
        {0, 40, 3.0f},  // full power, no scrap
        {6, 40, 12.6f}, // full power, six items
    };
    for (const Case &c : cases) {
        PlayerState r = robot_at(0.0f, 0.0f);
        r.aim_x = 0.0f;
        // The recoil acts against the aim, so with aim -y it shows as a positive vy.
        r.aim_y = -1.0f; // facing up: the recoil pushes down
        r.scrap_held = static_cast<uint8_t>(c.scrap);
        for (int i = 0; i < c.power_ticks; ++i) {
            player_step(r, input(0, 0, true));
            r.vx = r.vy = 0.0f;
        }
        player_step(r, input(0, 0, false));
        EXPECT_NEAR(r.vy, c.recoil * FRICTION_KEEP, 1e-4f) << c.scrap << " scrap";
        EXPECT_NEAR(r.vx, 0.0f, 1e-6f);
        EXPECT_EQ(r.scrap_held, c.scrap); // the step never changes it
    }
}

TEST(PlayerStep, CooldownDelaysTheChargeUntilItRunsOut)
{
    PlayerState r = robot_at(0.0f, 0.0f);
    r.cooldown = 0.1f;
    int started = 0;
    // A 0.1 s cooldown runs out after about three 1/30 s ticks. Float rounding decides whether
    // tick 3 or tick 4 starts the charge, hence the range, and the leftover cooldown lies in
    // (-TICK_DT, 0].
    for (int tick = 1; tick <= 5 && !started; ++tick) {
        player_step(r, input(127, 0, true));
        if (r.charging) {
            started = tick;
        } else {
            EXPECT_GT(r.cooldown, 0.0f) << "held back with the cooldown over";
        }
    }
    EXPECT_GE(started, 3);
    EXPECT_LE(started, 4);
    EXPECT_LE(r.cooldown, 0.0f);
    EXPECT_GT(r.cooldown, -TICK_DT);
}

TEST(PlayerStep, StunnedChargeFizzles)
{
    // Stun ends a charge in progress whether or not the button is still held, with no blast power
    // and no recoil.
    for (bool held : {true, false}) {
        PlayerState r = robot_at(0.0f, 0.0f);
        r.charging = 1;
        r.charge_time = 0.8f;
        r.stun = 0.3f;
        r.cooldown = -0.01f;
        r.vx = 1.0f;
        player_step(r, input(127, 0, held));
        EXPECT_FALSE(r.charging) << held;
        EXPECT_EQ(r.charge_time, 0.0f);
        EXPECT_EQ(r.blast_power, 0.0f);
        EXPECT_EQ(r.cooldown, -0.01f) << "no new cooldown";
        // No recoil and no steering: stunned friction only.
        EXPECT_FLOAT_EQ(r.vx, 1.0f - (1.0f * 1.8000001f) * TICK_DT);
    }
}

TEST(PlayerStep, StunBlocksNewChargesAndSteering)
{
    PlayerState r = robot_at(0.0f, 0.0f);
    r.stun = 0.35f;
    int ticks_stunned = 0;
    while (!r.charging && ticks_stunned < 20) {
        player_step(r, input(127, 0, true));
        if (!r.charging) {
            EXPECT_EQ(r.vx, 0.0f);
            ++ticks_stunned;
        }
    }
    // 0.35 s lasts ten whole 1/30 s ticks (10/30 ≈ 0.333) with stun still above zero, and the
    // charge begins in the tick after.
    EXPECT_EQ(ticks_stunned, 10); // 0.35 s counted down in 1/30 s steps
    EXPECT_TRUE(r.charging);
}

// blast_power is written only when a charge ends, so player_step leaves an old value in place;
// predict_step is what clears it.
TEST(PlayerStep, LeavesStaleBlastPowerAlone)
{
    PlayerState r = robot_at(0.0f, 0.0f);
    r.blast_power = 0.6f;
    player_step(r, input(50, 50, false));
    EXPECT_EQ(r.blast_power, 0.6f);
    player_step(r, input(50, 50, true)); // a charge starting is not an end
    EXPECT_EQ(r.blast_power, 0.6f);
}

TEST(PlayerStep, TouchesOnlyItsOwnFields)
{
    PlayerState r = robot_at(1.0f, 1.0f);
    r.alive = 0; // the raw step does not look at alive
    r.super_magnet = 1;
    r.score = 9;
    r.last_hitter = 4;
    r.last_hit_time = 2.0f;
    r.respawn_timer = 0.7f;
    r.hits = 3;
    // Everything except position, velocity, aim and the charge fields must match the starting
    // copy, including alive, score, credit, respawn timer and hits.
    const PlayerState before = r;
    player_step(r, input(127, -60, true));
    EXPECT_NE(r.x, before.x);
    PlayerState masked = r;
    masked.x = before.x;
    masked.y = before.y;
    masked.vx = before.vx;
    masked.vy = before.vy;
    masked.aim_x = before.aim_x;
    masked.aim_y = before.aim_y;
    masked.charging = before.charging;
    masked.charge_time = before.charge_time;
    EXPECT_TRUE(simtest::same_player(masked, before));
}

// For a robot that is not alive, predict_step does nothing except clear blast_power, even while
// charging with input given.
TEST(PredictStep, FallenRobotOnlyLosesItsBlastPower)
{
    PlayerState r = robot_at(3.0f, 4.0f);
    r.alive = 0;
    r.vx = 2.0f;
    r.charging = 1;
    r.blast_power = 0.9f;
    PlayerState expected = r;
    expected.blast_power = 0.0f;
    predict_step(r, input(127, 0, false));
    EXPECT_TRUE(simtest::same_player(r, expected));
}

// For a live robot, predict_step must equal clearing blast_power and then calling player_step.
TEST(PredictStep, ClearsBlastPowerThenSteps)
{
    PlayerState raw = robot_at(0.0f, 0.0f);
    raw.blast_power = 0.7f;
    PlayerState predicted = raw;
    raw.blast_power = 0.0f;
    player_step(raw, input(60, 0, false));
    predict_step(predicted, input(60, 0, false));
    EXPECT_TRUE(simtest::same_player(raw, predicted));
}

// The client's prediction of its own robot must match the host's world step
// bit for bit while nothing else touches the robot.
TEST(PredictStep, AgreesBitForBitWithTheWorldStep)
{
    World w = simtest::empty_world(5.0f);
    w.players[3] = robot_at(1.0f, -2.0f);
    w.players[3].cooldown = 0.2f;
    PlayerState predicted = w.players[3];
    InputRecord inputs[MAX_PLAYERS] = {};
    for (int tick = 0; tick < 600; ++tick) {
        const int phase = tick % 97;
        // Wander, but steer back towards the centre when far out.
        const bool far = simtest::length(predicted.x, predicted.y) > 3.0f;
        // Outside radius 3 the stick points back towards the centre, scaled by 20, so the robot
        // never reaches the rim of the size-5 world.
        const int mx = far ? static_cast<int>(-predicted.x * 20.0f) : (phase < 40 ? 127 - 3 * phase : -90);
        const int my = far ? static_cast<int>(-predicted.y * 20.0f) : ((tick / 13) % 2 ? 70 : -110);
        inputs[3] =
            input(std::clamp(mx, -128, 127), std::clamp(my, -128, 127), phase % 23 < 15 || (phase > 50 && phase < 70));
        // The null event list is passed straight to world_step; only slot 3's state is compared.
        world_step(w, inputs, nullptr);
        predict_step(predicted, inputs[3]);
        // The rim is the only outside influence; it must not have been reached.
        ASSERT_TRUE(w.players[3].alive) << "tick " << tick;
        ASSERT_TRUE(simtest::same_float(predicted.x, w.players[3].x)) << "tick " << tick;
        ASSERT_TRUE(simtest::same_float(predicted.y, w.players[3].y)) << "tick " << tick;
        ASSERT_TRUE(simtest::same_float(predicted.vx, w.players[3].vx)) << "tick " << tick;
        ASSERT_TRUE(simtest::same_float(predicted.vy, w.players[3].vy)) << "tick " << tick;
        ASSERT_EQ(predicted.charging, w.players[3].charging) << "tick " << tick;
        ASSERT_TRUE(simtest::same_float(predicted.charge_time, w.players[3].charge_time));
        ASSERT_TRUE(simtest::same_float(predicted.cooldown, w.players[3].cooldown));
        ASSERT_TRUE(simtest::same_float(predicted.stun, w.players[3].stun));
    }
}

} // namespace
