// The simulation's only source of randomness: xorshift32 on World::rng.
#pragma once

#include <cstdint>

struct World;

// Next xorshift32 state (shifts 13, 17, 5); a non-zero state never yields 0.
uint32_t xorshift32(uint32_t state);

// Advances world.rng and returns the new state.
uint32_t draw_next(World &world);

// One draw as a float in [0, 1): its low 24 bits times 2^-24, exact.
float draw_unit(World &world);

// One draw as an angle in [0, 2pi).
float draw_angle(World &world);
