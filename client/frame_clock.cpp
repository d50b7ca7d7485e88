/*
 * Turns the nanosecond clock into seconds, caps frame steps, and banks steps into whole input
 * ticks.
 */
#include "client/frame_clock.h"

#include "sim/world.h"

double input_accumulator = 0.0;

double clock_seconds(uint64_t ticks_ns)
{
    return static_cast<double>(ticks_ns) / 1e9;
}

float frame_step(double now, double last)
{
    const double gap = now - last;
    if (gap < 0.1) {
        return static_cast<float>(gap);
    }
    return FRAME_DT_MAX;
}

int32_t take_input_ticks(float dt)
{
    const double tick = static_cast<double>(TICK_DT);
    input_accumulator += static_cast<double>(dt);
    int32_t ticks = 0;
    // A 1.3-tick step on a 0.9-tick remainder runs 2 ticks and keeps 0.2.
    while (input_accumulator >= tick) {
        input_accumulator -= tick;
        ++ticks;
    }
    return ticks;
}
