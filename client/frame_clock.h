#pragma once
// The frame's sense of time: the clock in seconds, the step each frame advances by (cut
// after a stall) and the fixed 30 Hz input ticks that frame steps add up to.
#include <cstdint>

constexpr float FRAME_DT_MAX = 0.1f; // s; the rest of a longer gap is dropped

// Time not yet used by input ticks, s. Starts at 0 and is never reset, not even by a
// reconnect, so tick pacing carries on where it was.
extern double input_accumulator;

// A nanosecond tick count as seconds.
double clock_seconds(uint64_t ticks_ns);

// The step from `last` to `now`: the gap rounded to 32 bits, at most FRAME_DT_MAX.
float frame_step(double now, double last);

// Adds `dt` to the accumulator and takes out every whole tick (TICK_DT widened to 64
// bits); returns how many input ticks this frame runs.
int32_t take_input_ticks(float dt);
