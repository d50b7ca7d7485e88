#pragma once
// One world state as the client keeps it: what a snapshot message carries, decoded.
#include <cstdint>

#include "sim/world.h"

struct Snapshot {
    uint32_t tick;
    float round_time;   // s, negative during the countdown
    float arena_radius; // world units
    uint8_t present[MAX_PLAYERS];
    PlayerState players[MAX_PLAYERS]; // fields the message does not carry stay 0
    uint8_t item_state[MAX_SCRAP];    // ScrapState, SCRAP_NONE when not listed
    uint8_t item_owner[MAX_SCRAP];
    float item_x[MAX_SCRAP];
    float item_y[MAX_SCRAP];
};
