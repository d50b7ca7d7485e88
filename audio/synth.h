// The sample-by-sample recipes behind synthesize_sfx, free of any platform
// call so that they can be checked on their own.
#pragma once

#include "audio/audio.h"

#include <cstdint>

constexpr int SYNTH_RATE = 48000;      // Hz, mono, 32-bit float
constexpr uint32_t SYNTH_SEED = 12345; // noise restarts here for every effect, so each run sounds alike
constexpr float SYNTH_TWO_PI = 6.2831855f;

// Progress through one effect: the noise generator and the phase accumulator
// (radians, never wrapped).
struct SynthState {
    uint32_t noise = SYNTH_SEED;
    float phase = 0.0f;
};

// Length of effect `id` in seconds; 0 for an id outside the table.
float synth_duration(SfxId id);

// Samples in effect `id`: its duration times the rate, truncated.
uint32_t synth_sample_count(SfxId id);

// Steps the generator once and returns its noise value in [-1, 1).
float synth_noise(uint32_t &state);

// Computes sample j of effect `id` and advances the state past it.
float synth_sample(SfxId id, uint32_t j, SynthState &state);

// Writes the first n samples of effect `id` into out, from a fresh state.
void synth_fill(SfxId id, float *out, uint32_t n);
