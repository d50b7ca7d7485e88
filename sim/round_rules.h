// Scoring and round-clock rules of the world step, one function a phase.
// Internal to the simulation library.
#pragma once

#include "sim/world.h"

// Empties the scrap, scatters new scrap, zeroes scores and counters and
// places every present robot anew.
void start_round(World &world, EventList *events);

// Gives the super magnet to the lowest scorers when the field is spread out.
void apply_catch_up(World &world);

// The unique top scorer above 0, or NO_PLAYER.
uint8_t find_round_leader(const World &world);

// Robots beyond the rim fall, scoring for their credited knocker.
void resolve_ring_outs(World &world, uint8_t leader, EventList *events);

// Winner, awards and the start of the countdown.
void end_round(World &world, EventList *events);
