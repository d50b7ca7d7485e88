#pragma once
// Fixed-point fields of the snapshot: the client's decoding (exact rules, single
// precision) and the host's encoding (round to nearest, clamped to the field).
#include <cstdint>

// Client side.
float units_from_hundredths(int16_t value);
float seconds_from_byte(uint8_t value, float range_seconds);
// Unit aim vector from an angle in 1/256 of a turn, from +x towards +y.
void aim_from_byte(uint8_t value, float &aim_x, float &aim_y);

// Host side.
int16_t hundredths_from_units(float units);
uint8_t byte_from_seconds(float seconds, float range_seconds);
uint8_t byte_from_aim(float aim_x, float aim_y);
int16_t clamp_to_i16(int value);
