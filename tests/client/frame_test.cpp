// The frame on a driven clock and a scripted network queue: the step cap, the 30 Hz input
// ticks and the connection states with their retry and time-out.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "client/frame.h"
#include "client/frame_clock.h"
#include "client/input.h"
#include "client_fixture.h"

namespace {

// Holds a transport event type and its payload, in the form FakeFrame::poll hands them out.
struct QueuedEvent {
    int32_t type;
    std::vector<uint8_t> bytes;
};

const QueuedEvent OPEN{NET_EVENT_OPEN, {}};
const QueuedEvent CLOSED{NET_EVENT_CLOSED, {}};
// Builds a welcome message whose second byte is the slot.
QueuedEvent welcome(uint8_t slot)
{
    return {NET_EVENT_MESSAGE, {MSG_WELCOME, slot}};
}

// The clock, the transport and the screen as the frame sees them.
struct FakeFrame {
    // The members are static because FramePlatform and the input platform take plain function
    // pointers, which can only reach state of this kind.
    static inline uint64_t clock_ns;
    static inline bool connect_ok;
    static inline std::vector<std::string> connects;
    static inline std::deque<QueuedEvent> queue;
    // poll points the NetMessage data at this vector, so the next poll invalidates it; an empty
    // payload is handed out as nullptr with size 0.
    static inline std::vector<uint8_t> polled; // the last polled bytes, valid until the next poll
    static inline std::vector<float> rendered_steps;
    static inline int presents;
    static inline bool keys[SDL_SCANCODE_COUNT];

    static uint64_t ticks() { return clock_ns; }
    static bool connect(const char *url)
    {
        connects.emplace_back(url);
        return connect_ok;
    }
    static bool poll(NetMessage *out)
    {
        if (queue.empty()) {
            return false;
        }
        const QueuedEvent event = queue.front();
        queue.pop_front();
        polled = event.bytes;
        *out = NetMessage{event.type, 0, CHANNEL_RELIABLE, static_cast<int32_t>(polled.size()),
                          polled.empty() ? nullptr : polled.data()};
        return true;
    }
    // Stands in for the effects step. Halving the step lets the tests tell that the rendered step
    // went through this hook: a 0.02 s gap renders as 0.01.
    static float halve_during_hitstop(float dt) { return dt / 2; }
    static void render(float step) { rendered_steps.push_back(step); }
    static void present() { ++presents; }
    static const bool *keyboard() { return keys; }
};

class FrameTest : public ClientTest {
protected:
    // Every fake is reset and installed here; the accumulator starts empty so tick counts begin
    // from zero.
    void SetUp() override
    {
        ClientTest::SetUp();
        FakeFrame::clock_ns = 0;
        FakeFrame::connect_ok = true;
        FakeFrame::connects.clear();
        FakeFrame::queue.clear();
        FakeFrame::rendered_steps.clear();
        FakeFrame::presents = 0;
        frame_platform =
            FramePlatform{FakeFrame::ticks,  FakeFrame::connect, FakeFrame::poll, FakeFrame::halve_during_hitstop,
                          FakeFrame::render, FakeFrame::present};
        input_platform = default_input_platform();
        input_platform.keyboard_state = FakeFrame::keyboard;
        reset_input_state();
        input_accumulator = 0.0;
        SDL_strlcpy(server_url, "ws://127.0.0.1:1/ws", sizeof server_url);
        SDL_strlcpy(player_name, "Tester", sizeof player_name);
    }
    void TearDown() override
    {
        // The default platforms are restored so later tests do not call into this test's fakes.
        frame_platform = default_frame_platform();
        input_platform = default_input_platform();
        ClientTest::TearDown();
    }

    // Start-up as the shell does it: the clock read once, then the first attempt.
    void start_at(double seconds)
    {
        // now and last_frame are both set, so the first frame measures its step from the start-up
        // clock.
        now = last_frame = seconds;
        start_connection();
    }

    // One frame at `seconds` with `events` queued; returns how many input ticks it ran.
    int frame_at(double seconds, std::vector<QueuedEvent> events = {})
    {
        // Seconds are rounded to the nanosecond clock the fake hands out. Input ticks are counted
        // as messages sent on CHANNEL_FAST during this run_frame.
        FakeFrame::clock_ns = static_cast<uint64_t>(std::llround(seconds * 1e9));
        FakeFrame::queue.assign(events.begin(), events.end());
        const size_t sent_before = HookRecorder::sent.size();
        run_frame();
        EXPECT_TRUE(FakeFrame::queue.empty()) << "the frame drains the whole queue";
        int ticks = 0;
        for (size_t k = sent_before; k < HookRecorder::sent.size(); ++k) {
            ticks += HookRecorder::sent[k].channel == CHANNEL_FAST;
        }
        return ticks;
    }
};

// frame_step returns now − last, capped at 0.1 s; equal clocks give 0. clock_seconds turns
// nanoseconds into seconds without a signed overflow at UINT64_MAX.
TEST(FrameClock, StepIsTheGapCutToOneTenth)
{
    struct StepCase {
        double last, now;
        float step;
    };
    const StepCase cases[] = {
        {10.0, 10.016, 0.016f}, {10.0, 10.0999, 0.0999f}, {10.0, 10.1, 0.1f},
        {10.0, 10.25, 0.1f},    {10.0, 70.0, 0.1f},       {10.0, 10.0, 0.0f},
    };
    for (const StepCase &c : cases) {
        EXPECT_EQ(c.step, frame_step(c.now, c.last)) << c.last << " to " << c.now;
    }
    EXPECT_EQ(1.5, clock_seconds(1'500'000'000u));
    EXPECT_EQ(18446744073.709551615, clock_seconds(UINT64_MAX)) << "unsigned conversion";
}

TEST(FrameClock, InputTicksFollowTheAccumulator)
{
    const double tick = static_cast<double>(TICK_DT);
    struct TickCase {
        const char *what;
        double accumulator;
        float dt;
        int32_t ticks;
    };
    // take_input_ticks adds the step to the accumulator and runs whole ticks, always leaving the
    // accumulator in [0, tick). The last case is the largest input possible, the cap plus almost a
    // full tick, and it yields three.
    const TickCase cases[] = {
        {"0.25 s gap from empty runs two, not three", 0.0, frame_step(0.25, 0.0), 2},
        {"exactly one tick", 0.0, TICK_DT, 1},
        {"just under a tick", 0.0, 0.0333f, 0},
        {"most ever: the cap on top of almost a tick", tick - 1e-9, FRAME_DT_MAX, 3},
    };
    for (const TickCase &c : cases) {
        input_accumulator = c.accumulator;
        EXPECT_EQ(c.ticks, take_input_ticks(c.dt)) << c.what;
        EXPECT_GE(input_accumulator, 0.0) << c.what;
        EXPECT_LT(input_accumulator, tick) << c.what;
    }

    // 60 frames a second: never two ticks in one frame, one about every second frame.
    input_accumulator = 0.0;
    int total = 0;
    int most = 0;
    for (int frame = 0; frame < 600; ++frame) {
        const int32_t ticks = take_input_ticks(static_cast<float>(1.0 / 60.0));
        total += ticks;
        most = std::max(most, static_cast<int>(ticks));
    }
    EXPECT_EQ(1, most);
    EXPECT_NEAR(300, total, 1);
}

// The 0.02 s gap renders as 0.01. The 4.98 s gap is cut to 0.1 and then halved to 0.05, and each
// frame presents once.
TEST_F(FrameTest, FirstFrameStepsFromTheStartUpClock)
{
    start_at(50.0);
    frame_at(50.02);
    frame_at(55.0);
    ASSERT_EQ(2u, FakeFrame::rendered_steps.size());
    EXPECT_FLOAT_EQ(0.01f, FakeFrame::rendered_steps[0]) << "0.02 s, halved by the stand-in effects";
    EXPECT_FLOAT_EQ(0.05f, FakeFrame::rendered_steps[1]) << "a 5 s stall is cut to 0.1 s";
    EXPECT_EQ(2, FakeFrame::presents);
}

// Each row is one frame: when it runs, what its queue holds, and what it leaves.
struct FrameRow {
    double at;
    std::vector<QueuedEvent> events;
    NetState state;
    // This is the expected net_state_time, the clock value at which the current state was entered.
    double stamp;
    size_t connects; // attempts so far, the start-up one included
    int ticks;       // input ticks this frame
};

struct Scenario {
    const char *what;
    bool first_connect_ok;
    std::vector<FrameRow> frames;
};

// Retries come only strictly after 2 s in FAILED, and attempts are abandoned only strictly after 8
// s in CONNECTING. An OPEN event does not restamp the state; a welcome restamps it and starts
// ticks in that same frame. A CLOSED later in the same queue wins over an earlier welcome.
std::vector<Scenario> scenarios()
{
    return {
        {"a failed start retries only after more than 2 s",
         false,
         {
             {101.0, {}, NET_FAILED, 100.0, 1, 0},
             {102.0, {}, NET_FAILED, 100.0, 1, 0}, // exactly 2 s: not yet
             {102.05, {}, NET_CONNECTING, 102.05, 2, 0},
         }},
        {"an attempt without a welcome is abandoned after more than 8 s, open and hello or not",
         true,
         {
             {103.0, {OPEN}, NET_CONNECTING, 100.0, 1, 0},
             {108.0, {}, NET_CONNECTING, 100.0, 1, 0},
             {108.05, {}, NET_CONNECTING, 108.05, 2, 0},
         }},
        {"the frame holding the welcome already runs input ticks",
         true,
         {
             {100.05, {OPEN}, NET_CONNECTING, 100.0, 1, 0},
             {100.1, {welcome(3)}, NET_CONNECTED, 100.1, 1, 1},
             {100.2, {}, NET_CONNECTED, 100.1, 1, 3},
             {300.0, {}, NET_CONNECTED, 100.1, 1, 3}, // connected never times out
         }},
        {"welcome then closed in one frame leaves failed, no ticks, no retry yet",
         true,
         {
             {100.05, {welcome(1), CLOSED}, NET_FAILED, 100.05, 1, 0},
             {102.05, {}, NET_FAILED, 100.05, 1, 0},
             {102.1, {}, NET_CONNECTING, 102.1, 2, 0},
         }},
        {"a lost connection retries after more than 2 s",
         true,
         {
             {100.05, {welcome(0)}, NET_CONNECTED, 100.05, 1, 1},
             {100.1, {CLOSED}, NET_FAILED, 100.1, 1, 0},
             {102.1, {}, NET_FAILED, 100.1, 1, 0},
             {102.2, {}, NET_CONNECTING, 102.2, 2, 0},
             {102.3, {welcome(0)}, NET_CONNECTED, 102.3, 2, 3},
         }},
        {"empty messages, unknown types and unknown events change nothing",
         true,
         {
             {100.05,
              {{NET_EVENT_MESSAGE, {}}, {NET_EVENT_MESSAGE, {0x7f, 1}}, {99, {MSG_WELCOME, 2}}},
              NET_CONNECTING,
              100.0,
              1,
              0},
         }},
    };
}

// SetUp is called again for each scenario because they all share one test. connect_ok applies only
// to the start-up attempt, so every retry succeeds.
TEST_F(FrameTest, ConnectionStatesOnADrivenClock)
{
    for (const Scenario &s : scenarios()) {
        SCOPED_TRACE(s.what);
        SetUp();
        FakeFrame::connect_ok = s.first_connect_ok;
        start_at(100.0);
        FakeFrame::connect_ok = true;
        for (const FrameRow &row : s.frames) {
            SCOPED_TRACE(row.at);
            EXPECT_EQ(row.ticks, frame_at(row.at, row.events));
            EXPECT_EQ(row.state, net_state);
            EXPECT_DOUBLE_EQ(row.stamp, net_state_time);
            EXPECT_EQ(row.connects, FakeFrame::connects.size());
        }
        // Every attempt, retries included, uses the server_url set in SetUp.
        for (const std::string &url : FakeFrame::connects) {
            EXPECT_EQ("ws://127.0.0.1:1/ws", url);
        }
    }
}

// OPEN produces exactly one message, the hello, on the reliable channel; the state stays
// connecting until a welcome arrives.
TEST_F(FrameTest, OpenSendsTheHelloOnReliable)
{
    start_at(100.0);
    frame_at(100.05, {OPEN});
    ASSERT_EQ(1u, HookRecorder::sent.size());
    EXPECT_EQ(CHANNEL_RELIABLE, HookRecorder::sent[0].channel);
    EXPECT_EQ(MSG_HELLO, HookRecorder::sent[0].bytes[0]);
    EXPECT_EQ(NET_CONNECTING, net_state);
}

// Any welcome connects the client. A missing slot byte reads as 0, slots 0 to 15 are kept, and 16
// or more leave the client without a slot (−1).
TEST_F(FrameTest, WelcomeSlotOutOfRangeConnectsWithoutASlot)
{
    const struct {
        std::vector<uint8_t> bytes;
        int32_t slot;
    } cases[] = {{{MSG_WELCOME}, 0}, {{MSG_WELCOME, 15}, 15}, {{MSG_WELCOME, 16}, -1}, {{MSG_WELCOME, 200}, -1}};
    for (const auto &c : cases) {
        start_at(100.0);
        frame_at(100.05, {{NET_EVENT_MESSAGE, c.bytes}});
        EXPECT_EQ(NET_CONNECTED, net_state);
        EXPECT_EQ(c.slot, my_slot);
    }
}

// A retry forgets the slot and the snapshots but keeps the input numbering and pacing.
TEST_F(FrameTest, RetryClearsSlotAndSnapshotsOnly)
{
    // The counters are set after the failure but before the retry, so only the retry at 102.3
    // (more than 2 s after 100.2) could clear them.
    start_at(100.0);
    frame_at(100.1, {welcome(5)});
    const uint16_t seq = next_input_seq;
    ASSERT_GT(seq, 0);
    frame_at(100.2, {CLOSED});
    const double pacing = input_accumulator;
    snapshot_count = 4;
    render_clock_valid = 1;
    prediction_valid = 1;
    frame_at(102.3);
    EXPECT_EQ(NET_CONNECTING, net_state);
    EXPECT_EQ(-1, my_slot);
    EXPECT_EQ(0, snapshot_count);
    EXPECT_EQ(0, render_clock_valid);
    EXPECT_EQ(0, prediction_valid);
    EXPECT_EQ(seq, next_input_seq);
    EXPECT_EQ(pacing, input_accumulator);
}

} // namespace
