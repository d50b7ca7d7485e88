// Prediction of the local robot: replay after a snapshot, the correction, the magnet
// sound, and the local robot in the displayed snapshot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "client/interpolation.h"
#include "client/protocol_host.h"
#include "sim/sim.h"
#include "tests/client/client_fixture.h"

namespace {

constexpr int LOCAL = 4;

// Builds a present, alive robot at (x, y) aiming along +x; value-initialisation leaves speeds,
// charge, cooldown, score and scrap at zero.
PlayerState live_robot(float x, float y)
{
    PlayerState p{};
    p.present = 1;
    p.alive = 1;
    p.x = x;
    p.y = y;
    p.aim_x = 1.0f;
    return p;
}

// Encodes a world holding the local robot and returns what the client decodes of it, so
// tests can compare the prediction with the host state as the client sees it.
PlayerState feed(const PlayerState &robot, uint32_t tick, uint16_t ack)
{
    // The world is value-initialised, so slot LOCAL is the only present player and no item is in
    // play.
    World world{};
    world.tick = tick;
    world.players[LOCAL] = robot;
    uint8_t msg[SNAPSHOT_MSG_MAX_SIZE];
    // A first decode into a local Snapshot gives the host state after fixed-point rounding. Tests
    // compare predictions against this value, not the raw robot, so rounding cannot make exact
    // comparisons fail.
    const size_t len = encode_snapshot(world, ack, msg, sizeof msg);
    MsgReader reader = msg_reader_after_type(msg, len);
    Snapshot decoded;
    uint16_t decoded_ack;
    EXPECT_TRUE(decode_snapshot(reader, decoded, decoded_ack));
    // The reader is rebuilt because decode_snapshot has already moved it to the end. read_snapshot
    // then does the client's own handling of the message, which the tests observe through
    // predicted_me, prediction_valid and correction.
    reader = msg_reader_after_type(msg, len);
    read_snapshot(reader);
    return decoded.players[LOCAL];
}

// Inputs that steer, charge and release, so that a replay in the wrong order or of the
// wrong records ends somewhere else.
InputRecord varied_input(uint16_t seq)
{
    // The phase cycles 0..6 with seq. move_x runs from -90 to 90 in steps of 30, move_y from 60
    // down to -60, and the magnet is held in phases 0..3. For example, seq 10 is phase 3: move 0,
    // 0 with the magnet held.
    const int phase = seq % 7;
    return InputRecord{seq, static_cast<int8_t>(phase * 30 - 90), static_cast<int8_t>(60 - phase * 20),
                       static_cast<uint8_t>(phase < 4 ? BUTTON_MAGNET : 0)};
}

// Compares raw bytes, so replay must match bit for bit, not within a tolerance; 0.0 and -0.0 count
// as different here.
bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Only the fields that predict_step moves are compared; score, scrap and the other flags are left
// out.
void expect_same_motion(const PlayerState &a, const PlayerState &b)
{
    EXPECT_TRUE(same_bits(a.x, b.x)) << a.x << " vs " << b.x;
    EXPECT_TRUE(same_bits(a.y, b.y)) << a.y << " vs " << b.y;
    EXPECT_TRUE(same_bits(a.vx, b.vx)) << a.vx << " vs " << b.vx;
    EXPECT_TRUE(same_bits(a.vy, b.vy)) << a.vy << " vs " << b.vy;
    EXPECT_EQ(a.charging, b.charging);
    EXPECT_TRUE(same_bits(a.charge_time, b.charge_time));
    EXPECT_TRUE(same_bits(a.cooldown, b.cooldown));
}

class PredictionTest : public ClientTest {
protected:
    // Looped tests call SetUp again to reset between cases. The base reset runs first and my_slot
    // is set after it, so each case starts with my_slot at LOCAL.
    void SetUp() override
    {
        ClientTest::SetUp();
        my_slot = LOCAL;
    }
    // Each call passes next_input_seq, so this depends on record_input advancing it, which gives
    // consecutive sequence numbers.
    void make_inputs(int n)
    {
        for (int k = 0; k < n; ++k)
            record_input(varied_input(next_input_seq));
    }
};

} // namespace

// How many of the newest inputs are replayed for an acknowledgement that far behind.
TEST_F(PredictionTest, ReplaysTheInputsAfterTheAcknowledgedOne)
{
    struct Case {
        const char *name;
        int behind; // inputs made after the acknowledged one
        int replayed;
    };
    const Case cases[] = {
        {"host applied everything", 0, 0},
        {"three pending", 3, 3},
        {"three hundred pending: only the history's 128", 300, 128},
        {"acknowledgement ahead of the inputs", -5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // 400 inputs from 65500 run through 65535 and then 0..363, leaving next_input_seq at 364.
        // With behind = 3 the ack is 360 and the inputs replayed are 361, 362 and 363. With -5 the
        // ack is 368, ahead of every input, and nothing is replayed.
        next_input_seq = 65500; // across the wrap as well
        make_inputs(400);
        const uint16_t ack = static_cast<uint16_t>(next_input_seq - 1 - c.behind);
        const PlayerState host = feed(live_robot(1.0f, -2.0f), 10, ack);

        PlayerState want = host;
        // k counts down, so the reference replays oldest first, from next_input_seq - k up to
        // next_input_seq - 1, starting from the decoded host state.
        for (int k = c.replayed; k > 0; --k) {
            predict_step(want, input_by_seq(static_cast<uint16_t>(next_input_seq - k)));
        }
        EXPECT_TRUE(prediction_valid);
        expect_same_motion(predicted_me, want);
    }
}

TEST_F(PredictionTest, NewInputStepsThePredictionOnlyOnceValid)
{
    // With no snapshot yet, prediction is not valid: inputs go into the history but predicted_me
    // stays at zero.
    make_inputs(2); // before any snapshot: stored only
    EXPECT_EQ(predicted_me.x, 0.0f);
    // The ack is the newest recorded seq, so nothing is replayed and the prediction starts equal
    // to the host state.
    const PlayerState host = feed(live_robot(0.0f, 0.0f), 10, static_cast<uint16_t>(next_input_seq - 1));
    const InputRecord rec{next_input_seq, 127, 0, 0};
    record_input(rec);
    PlayerState want = host;
    predict_step(want, rec);
    expect_same_motion(predicted_me, want);
    // The input must also be kept in the history for later replays, not only stepped.
    EXPECT_EQ(input_by_seq(rec.seq).move_x, 127);
}

TEST_F(PredictionTest, NoSlotOrNotListedMeansNoReconciliation)
{
    my_slot = -1;
    feed(live_robot(3.0f, 0.0f), 10, 0);
    EXPECT_FALSE(prediction_valid);

    // The slot is set but absent from the snapshot, which has to count the same as having no slot.
    my_slot = LOCAL + 1; // the snapshot lists only LOCAL
    feed(live_robot(3.0f, 0.0f), 11, 0);
    EXPECT_FALSE(prediction_valid);
}

TEST_F(PredictionTest, CorrectionHoldsBackTheJumpOfAReconciliation)
{
    struct Case {
        const char *name;
        bool valid_before;
        PlayerState before;
        Correction correction_before;
        PlayerState host;
        Correction want;
    };
    PlayerState dead = live_robot(5.4f, 0.0f);
    dead.alive = 0;
    // The expected offset is old prediction plus old offset minus new position. Case two: x is 5 +
    // 0.25 - 5.5 = -0.25 and y is 1 + 0.5 - 0 = 1.5. In the third case the offset is reset to zero
    // instead.
    const Case cases[] = {
        {"small jump kept as an offset", true, live_robot(5.0f, 0.0f), {0, 0}, live_robot(5.4f, 0.0f), {-0.4f, 0}},
        {"added to the offset still fading",
         true,
         live_robot(5.0f, 1.0f),
         {0.25f, 0.5f},
         live_robot(5.5f, 0.0f),
         {-0.25f, 1.5f}},
        {"jump of 3.5 dropped", true, live_robot(0.0f, 0.0f), {0, 0}, live_robot(2.0f, 1.5f), {0, 0}},
        {"dead in the new state: unchanged", true, live_robot(5.0f, 0.0f), {0.1f, 0}, dead, {0.1f, 0}},
        {"no prediction before: unchanged", false, live_robot(5.0f, 0.0f), {0.1f, 0}, live_robot(9.0f, 0), {0.1f, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        predicted_me = c.before;
        prediction_valid = c.valid_before;
        correction = c.correction_before;
        // The ack names the newest input and none are recorded after SetUp, so the new prediction
        // is exactly the decoded host state.
        feed(c.host, 10, static_cast<uint16_t>(next_input_seq - 1));
        EXPECT_NEAR(correction.x, c.want.x, 1e-5f);
        EXPECT_NEAR(correction.y, c.want.y, 1e-5f);
    }
}

TEST_F(PredictionTest, CorrectionDecaysExponentially)
{
    // Each call scales the offset by exp(-10 * dt), about 0.846 at 1/60 s. After 31 such steps the
    // factor is about 0.0057, so y of -2 has shrunk to about -0.011, under the 0.02 bound.
    correction = Correction{1.0f, -2.0f};
    decay_correction(1.0f / 60.0f);
    const float f = static_cast<float>(std::exp(-10.0 * (1.0 / 60.0)));
    EXPECT_FLOAT_EQ(correction.x, f);
    EXPECT_FLOAT_EQ(correction.y, -2.0f * f);
    for (int k = 0; k < 30; ++k)
        decay_correction(1.0f / 60.0f);
    EXPECT_LT(std::fabs(correction.y), 0.02f);
}

TEST_F(PredictionTest, MagnetSoundPlaysWhenThePredictedChargeStartsAndNeverOnReplay)
{
    feed(live_robot(0.0f, 0.0f), 10, static_cast<uint16_t>(next_input_seq - 1));
    // The hook's random draw is pinned at 0.5, so the expected pitch is 0.95 + 0.5 * 0.1 = 1.0.
    HookRecorder::next_random = 0.5f;
    record_input(InputRecord{next_input_seq, 0, 0, BUTTON_MAGNET});
    ASSERT_EQ(HookRecorder::played.size(), 1u);
    EXPECT_EQ(HookRecorder::played[0].id, SFX_MAGNET);
    EXPECT_EQ(HookRecorder::played[0].gain, 0.45f);
    EXPECT_FLOAT_EQ(HookRecorder::played[0].pitch, 0.95f + 0.5f * (1.05f - 0.95f));

    // Holding the button after the charge has started must not retrigger the sound.
    record_input(InputRecord{next_input_seq, 0, 0, BUTTON_MAGNET}); // holding on
    EXPECT_EQ(HookRecorder::played.size(), 1u);

    // The host has not applied either input: the replay starts the charge again, silently.
    feed(live_robot(0.0f, 0.0f), 11, static_cast<uint16_t>(next_input_seq - 3));
    EXPECT_TRUE(predicted_me.charging);
    // The replay of both inputs restarts the charge in predicted_me, yet the played list keeps its
    // single entry.
    EXPECT_EQ(HookRecorder::played.size(), 1u);
}

TEST_F(PredictionTest, DisplayedLocalRobotIsThePredictionWithHostScoreAndScrap)
{
    World world{};
    world.tick = 10;
    world.players[LOCAL] = live_robot(1.0f, 1.0f);
    world.players[LOCAL].score = 7;
    world.players[LOCAL].scrap_held = 2;
    world.players[LOCAL].super_magnet = 1;
    // Three scrap cases: held by the local robot, held by another player, and free but owned by
    // LOCAL. Only the first may follow the drawn robot.
    world.items[0] = ScrapItem{SCRAP_HELD, LOCAL, 1.5f, 1.0f, 0, 0, 0};
    world.items[1] = ScrapItem{SCRAP_HELD, LOCAL + 1, 1.5f, 1.0f, 0, 0, 0}; // someone else's
    world.items[2] = ScrapItem{SCRAP_FREE, LOCAL, 1.5f, 1.0f, 0, 0, 0};
    uint8_t msg[SNAPSHOT_MSG_MAX_SIZE];
    const size_t len = encode_snapshot(world, static_cast<uint16_t>(next_input_seq - 1), msg, sizeof msg);
    MsgReader reader = msg_reader_after_type(msg, len);
    read_snapshot(reader);

    predicted_me.x = 3.0f;
    predicted_me.y = 1.0f;
    predicted_me.score = 0;
    predicted_me.scrap_held = 0;
    predicted_me.super_magnet = 0;
    predicted_me.charging = 1;
    correction = Correction{-0.5f, 0.25f};

    // The drawn robot is prediction plus offset: 3.0 - 0.5 = 2.5 and 1.0 + 0.25 = 1.25. The held
    // item keeps its host offset of (0.5, 0) from the robot, so it moves from (1.5, 1.0) to (3.0,
    // 1.25).
    const Snapshot shown = interpolate_snapshots();
    const PlayerState &me = shown.players[LOCAL];
    EXPECT_FLOAT_EQ(me.x, 2.5f);
    EXPECT_FLOAT_EQ(me.y, 1.25f);
    EXPECT_EQ(me.charging, 1); // the prediction's
    EXPECT_EQ(me.score, 7);    // the host's
    EXPECT_EQ(me.scrap_held, 2);
    EXPECT_EQ(me.super_magnet, 1);
    EXPECT_FLOAT_EQ(shown.item_x[0], 3.0f); // held scrap follows the drawn robot
    EXPECT_FLOAT_EQ(shown.item_y[0], 1.25f);
    EXPECT_FLOAT_EQ(shown.item_x[1], 1.5f);
    EXPECT_FLOAT_EQ(shown.item_x[2], 1.5f);
}

TEST_F(PredictionTest, WithoutASlotEveryRobotIsShownFromTheSnapshots)
{
    feed(live_robot(1.0f, 1.0f), 10, 0);
    my_slot = -1;
    // A valid prediction far from the host is set up on purpose: with no slot it must be ignored
    // and the snapshot's x of 1 shown.
    prediction_valid = 1;
    predicted_me.x = 9.0f;
    EXPECT_EQ(interpolate_snapshots().players[LOCAL].x, 1.0f);
}
