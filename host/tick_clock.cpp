#include "host/tick_clock.h"

#include "sim/world.h"

namespace {

constexpr int64_t NANOS_PER_SECOND = 1'000'000'000;

HostClock::time_point due_time(const TickClock &clock, int64_t step)
{
    // Whole seconds and the remainder apart, so the product never overflows; rounded up,
    // so that a step is due exactly when tick_clock_due counts it.
    const int64_t seconds = step / TICK_RATE;
    const int64_t rest = step % TICK_RATE;
    const int64_t rest_ns = (rest * NANOS_PER_SECOND + TICK_RATE - 1) / TICK_RATE;
    return clock.start + std::chrono::duration_cast<HostClock::duration>(
                             std::chrono::nanoseconds(seconds * NANOS_PER_SECOND + rest_ns));
}

} // namespace

void tick_clock_start(TickClock &clock, HostClock::time_point now)
{
    clock.start = now;
    clock.scheduled = 0;
}

TickPlan tick_clock_due(TickClock &clock, HostClock::time_point now)
{
    TickPlan plan;
    if (now < due_time(clock, clock.scheduled))
        return plan;
    const int64_t elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - clock.start).count();
    // Steps 0..k are due once k/30 s has passed: k = floor(elapsed * 30 / 1 s).
    const int64_t due_through =
        (elapsed_ns / NANOS_PER_SECOND) * TICK_RATE + (elapsed_ns % NANOS_PER_SECOND) * TICK_RATE / NANOS_PER_SECOND;
    int64_t due = due_through + 1 - clock.scheduled;
    if (due > MAX_CATCH_UP_STEPS) {
        plan.dropped = due - MAX_CATCH_UP_STEPS;
        due = MAX_CATCH_UP_STEPS;
    }
    plan.steps = static_cast<int>(due);
    clock.scheduled += plan.dropped + plan.steps;
    return plan;
}

HostClock::time_point tick_clock_next(const TickClock &clock)
{
    return due_time(clock, clock.scheduled);
}
