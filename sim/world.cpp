#include "sim/world.h"

float magnet_radius(const PlayerState &robot)
{
    return robot.super_magnet ? SUPER_MAGNET_RADIUS : MAGNET_RADIUS;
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
