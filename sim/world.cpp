#include "sim/world.h"

#include <cmath>

namespace {

constexpr float REACH_SKIP_SQ = 1.01f; // squared distances this far past the reach skip the sqrt

} // namespace

bool is_live(const PlayerState &robot)
{
    return robot.present && robot.alive;
}

float magnet_radius(const PlayerState &robot)
{
    return robot.super_magnet ? SUPER_MAGNET_RADIUS : MAGNET_RADIUS;
}

float distance_in_reach(float dx, float dy, float reach, float min_distance)
{
    const float d2 = dx * dx + dy * dy;
    if (d2 > (reach * reach) * REACH_SKIP_SQ) {
        return -1.0f; // clearly out of reach; the exact test below decides near the edge
    }
    const float d = std::sqrt(d2);
    if (d > reach || d < min_distance) {
        return -1.0f;
    }
    return d;
}

float arena_radius_for_time(float round_time)
{
    if (round_time <= 0.0f) {
        return ARENA_START_RADIUS;
    }
    const float q = round_time / ROUND_SECONDS;
    if (q > 1.0f) {
        return ARENA_END_RADIUS;
    }
    // 12 - 7.5 q^2, continuous with ARENA_END_RADIUS at q = 1.
    return (-7.5f * q) * q + 12.0f;
}

void emit_event(EventList *events, uint8_t kind, uint8_t a, uint8_t b, float x, float y)
{
    if (events == nullptr || events->count >= MAX_EVENTS || events->count < 0) {
        return;
    }
    events->events[events->count] = GameEvent{kind, a, b, x, y};
    events->count += 1;
}
