/*
 * Derives random values from world.rng: each draw advances the xorshift32 state once, so the order
 * of calls decides every value drawn.
 */
#include "sim/random.h"

#include "sim/world.h"

namespace {

constexpr uint32_t UNIT_MASK = 0xFFFFFFu;    // 24 bits: exact in a float
constexpr float UNIT_SCALE = 5.9604645e-08f; // 2^-24
constexpr float TWO_PI = 6.2831855f;         // float nearest 2pi

} // namespace

uint32_t xorshift32(uint32_t state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

uint32_t draw_next(World &world)
{
    world.rng = xorshift32(world.rng);
    return world.rng;
}

float draw_unit(World &world)
{
    // Keeping 24 bits gives at most (2^24-1)*2^-24, which is below 1.
    return static_cast<float>(draw_next(world) & UNIT_MASK) * UNIT_SCALE;
}

float draw_angle(World &world)
{
    return draw_unit(world) * TWO_PI;
}
