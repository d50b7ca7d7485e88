#pragma once
// The local robot, predicted: every input tick steps a private copy with the input just
// made; every stored snapshot that lists it resets the copy to the host's state and
// replays the inputs the host has not applied yet. The jump that would show is kept as a
// correction that fades. Main thread only.
#include <cstdint>

#include "sim/world.h"

struct Correction {
    float x, y; // world units, added to the predicted position when drawing
};

extern PlayerState predicted_me;
extern uint8_t prediction_valid; // set from a snapshot since the last connect
extern Correction correction;

// Numbers the tick's record into the history and, while the prediction is valid, steps
// the predicted robot with it; a charge that starts here plays the magnet sound.
void record_input(const InputRecord &rec);

// Resets the prediction to the host's state of the local robot and replays the inputs
// after `ack` (at most the 128 newest).
void reconcile_prediction(const PlayerState &host_state, uint16_t ack);

// Fades the correction by exp(-10 dt); dt in s.
void decay_correction(float dt);
