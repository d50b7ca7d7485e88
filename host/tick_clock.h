#pragma once
// The host's 30 Hz step schedule on a steady clock. Step k is due at start + k/30 s,
// counted from the start, so rounding never accumulates into drift. After a stall the
// loop catches up a few steps at once and drops the rest.
#include <chrono>
#include <cstdint>

using HostClock = std::chrono::steady_clock;

constexpr int MAX_CATCH_UP_STEPS = 4; // run at once after a stall; older due steps are dropped

struct TickClock {
    HostClock::time_point start;
    int64_t scheduled = 0; // steps run or dropped so far
};

struct TickPlan {
    int steps = 0;       // to run now, 0 to MAX_CATCH_UP_STEPS
    int64_t dropped = 0; // due steps given up on
};

void tick_clock_start(TickClock &clock, HostClock::time_point now);
// The steps due by `now`; counts them (and the dropped ones) as scheduled.
TickPlan tick_clock_due(TickClock &clock, HostClock::time_point now);
// When the next step falls due.
HostClock::time_point tick_clock_next(const TickClock &clock);
