/*
 * Converts the snapshot's fixed-point fields: int16 hundredths to world units, bytes to seconds as
 * a share of a range, and a byte angle to a unit aim vector. The host-side inverses scale, round
 * to nearest and clamp to the field's range.
 */
#include "client/wire_fixed.h"

#include <cmath>

#include "client/wire_format.h"

float units_from_hundredths(int16_t value)
{
    return static_cast<float>(value) / HUNDREDTHS_PER_UNIT;
}

float seconds_from_byte(uint8_t value, float range_seconds)
{
    return static_cast<float>(value) / BYTE_FULL_SCALE * range_seconds;
}

void aim_from_byte(uint8_t value, float &aim_x, float &aim_y)
{
    const float angle = static_cast<float>(value) * AIM_TURN_PER_STEP * FULL_TURN_RADIANS;
    aim_x = std::cos(angle);
    aim_y = std::sin(angle);
}

// Rounds to nearest and clamps; NaN becomes 0 so a broken value cannot reach the wire
// as garbage.
static long round_clamped(float value, long low, long high)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<float>(low)) {
        return low;
    }
    if (value >= static_cast<float>(high)) {
        return high;
    }
    return std::lround(value);
}

int16_t hundredths_from_units(float units)
{
    return static_cast<int16_t>(round_clamped(units * HUNDREDTHS_PER_UNIT, INT16_MIN, INT16_MAX));
}

uint8_t byte_from_seconds(float seconds, float range_seconds)
{
    // Example: 1.5 s over a 3 s range gives 127.5, which lround rounds half away from zero to 128.
    return static_cast<uint8_t>(round_clamped(seconds / range_seconds * BYTE_FULL_SCALE, 0, 255));
}

uint8_t byte_from_aim(float aim_x, float aim_y)
{
    const float turns = std::atan2(aim_y, aim_x) / FULL_TURN_RADIANS;
    // atan2 gives −π to π, so turns run from −0.5 to 0.5 and steps from −128 to 128. Masking then
    // maps −1 to 255, which aim_from_byte reads as 255/256 of a turn.
    const long steps = round_clamped(turns * AIM_STEPS_PER_TURN, -256, 256);
    return static_cast<uint8_t>(steps & 0xFF); // -1/256 of a turn is step 255
}

int16_t clamp_to_i16(int value)
{
    return static_cast<int16_t>(value < INT16_MIN ? INT16_MIN : (value > INT16_MAX ? INT16_MAX : value));
}
