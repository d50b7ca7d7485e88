#pragma once
// One robot of the displayed snapshot with all its state: body, magnet, antenna, eyes,
// heat, charge and cooldown rings, super magnet, the leader's crown, its name and, for a
// beginner, a marker over the local robot.
#include <cstdint>

#include "sim/world.h"

// slot is the player slot the caller draws it for, t the frame clock in seconds. The body
// colour comes from p.slot; the name and the local-player tests from `slot`. Draws two
// random numbers for the heat jitter on every call, and one more for steam when hot.
void draw_player(const PlayerState &p, int32_t slot, float t, bool is_leader);
