// The match simulation: records, the player step that the client predicts
// with, and the host's authoritative world step.
//
// Every operation works in 32-bit floats in a fixed order so that host and
// client agree bit for bit. Operations that emit events take an optional
// EventList (nullptr records nothing and changes nothing else).
#pragma once

#include "sim/random.h"
#include "sim/world.h"

// One robot, one tick, from one input. Sets blast_power only when a charge
// ends; the caller clears it before and acts on it after.
void player_step(PlayerState &robot, const InputRecord &input);

// The player step as the client runs it: clears blast_power, then steps the
// robot only when it is alive.
void predict_step(PlayerState &robot, const InputRecord &input);

// Contact of two live robots i != j: separation, impulse and credit passing.
void collide_players(World &world, int i, int j);

// Lets go of every item that the robot in `slot` holds.
void release_scrap(World &world, int slot);

// Knock of `victim` by `attacker` along the unit vector (dx, dy), force in
// units/s.
void knock_player(World &world, int attacker, int victim, float dx, float dy, float force, EventList *events = nullptr);

// The blast of the robot in `slot` at its blast_power.
void perform_blast(World &world, int slot, EventList *events = nullptr);

// A fresh world in play at round time 0, no players, START_SCRAP free items.
void world_init(World &world, uint32_t seed);

// One free item at a random point of the disc, in the lowest empty slot.
void spawn_scrap(World &world);

// Brings the robot in `slot` (back) onto the disc, away from the others.
void spawn_player(World &world, int slot);

// Charging robots draw the other robots in.
void pull_players(World &world);

// Moves, latches, strikes and culls scrap, and runs the scrap spawn timer.
void update_scrap(World &world, EventList *events = nullptr);

// Advances the world one tick. `inputs` holds MAX_PLAYERS records by slot.
void world_step(World &world, const InputRecord inputs[MAX_PLAYERS], EventList *events = nullptr);
