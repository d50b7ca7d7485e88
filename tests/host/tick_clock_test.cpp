// The 30 Hz schedule: one step per tick, a bounded catch-up after a stall, and no drift
// over long runs however the wake-ups fall.
#include <gtest/gtest.h>

#include "host/tick_clock.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const HostClock::time_point T0 = HostClock::time_point{} + std::chrono::hours(5);

TEST(TickClock, OneStepPerTickFromTheStart)
{
    TickClock clock;
    tick_clock_start(clock, T0);
    EXPECT_EQ(tick_clock_due(clock, T0).steps, 1) << "the first step is due at once";
    EXPECT_EQ(tick_clock_due(clock, T0).steps, 0);
    EXPECT_EQ(tick_clock_next(clock) - T0, nanoseconds(33'333'334));
    EXPECT_EQ(tick_clock_due(clock, tick_clock_next(clock) - nanoseconds(1)).steps, 0);
    EXPECT_EQ(tick_clock_due(clock, tick_clock_next(clock)).steps, 1);
}

TEST(TickClock, StallCatchesUpAFewStepsAndDropsTheRest)
{
    const struct {
        milliseconds stall;
        int steps;
        int64_t dropped;
    } cases[] = {
        {milliseconds(40), 1, 0},    // step 1 due at 33.3 ms
        {milliseconds(100), 3, 0},   // steps 1 to 3
        {milliseconds(134), 4, 0},   // steps 1 to 4: the catch-up limit
        {milliseconds(1000), 4, 26}, // steps 1 to 30
    };
    for (const auto &c : cases) {
        TickClock clock;
        tick_clock_start(clock, T0);
        tick_clock_due(clock, T0);
        const TickPlan plan = tick_clock_due(clock, T0 + c.stall);
        EXPECT_EQ(plan.steps, c.steps) << c.stall.count();
        EXPECT_EQ(plan.dropped, c.dropped) << c.stall.count();
        EXPECT_GT(tick_clock_next(clock), T0 + c.stall) << "nothing due is left behind";
    }
}

TEST(TickClock, NoDriftOverAnHourOfLateWakeUps)
{
    TickClock clock;
    tick_clock_start(clock, T0);
    int64_t steps = 0;
    // Every wake-up 7 ms late, as a loaded machine might deliver them.
    HostClock::time_point now = T0;
    while (now < T0 + std::chrono::hours(1)) {
        const TickPlan plan = tick_clock_due(clock, now);
        EXPECT_EQ(plan.dropped, 0);
        steps += plan.steps;
        now = tick_clock_next(clock) + milliseconds(7);
    }
    steps += tick_clock_due(clock, T0 + std::chrono::hours(1)).steps;
    EXPECT_EQ(steps, 30 * 3600 + 1) << "steps 0 to 108000 fall within the hour";
}

} // namespace
