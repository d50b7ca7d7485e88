#include "audio/synth.h"

#include <SDL3/SDL_stdinc.h>

#include <cmath>

namespace {

constexpr uint32_t LCG_MULTIPLIER = 1664525u;
constexpr uint32_t LCG_INCREMENT = 1013904223u;
constexpr float NOISE_SCALE = 1.0f / 8388608.0f; // 2^-23 spreads 24 bits over [0, 2)

constexpr float DURATIONS[SFX_COUNT] = {0.35f, 0.5f, 0.22f, 0.8f, 0.07f, 0.8f, 0.9f};
constexpr float ROUND_NOTES[4] = {523.0f, 659.0f, 784.0f, 1047.0f}; // Hz, C E G C

// The exponential is taken in double precision and rounded back, so the
// envelope is the same whatever single-precision exp the runtime carries.
float exp_widened(float x)
{
    return static_cast<float>(std::exp(static_cast<double>(x)));
}

// Step of the phase accumulator for a tone of `hz`.
float phase_step(float hz)
{
    return (hz * SYNTH_TWO_PI) / static_cast<float>(SYNTH_RATE);
}

// Square wave: a sine of exactly 0 counts as the low half.
float square(float phase, float level)
{
    return std::sin(phase) > 0.0f ? level : -level;
}

struct Frame {
    float sample;
    float step;
};

// One sample of one recipe. t: seconds, f: progress 0..1, h: 1 - f, w: noise.
Frame recipe(SfxId id, float t, float f, float h, float w, float phase)
{
    switch (id) {
    case SFX_MAGNET:
        return {((0.4f * std::sin(90.0f * t) + 0.6f) * (0.35f * std::sin(phase))) * (1.0f - f * f),
                phase_step(260.0f * f + 110.0f)};
    case SFX_BLAST: {
        const float h2 = h * h;
        return {((w * 0.6f) * h2) * h2 + (h2 * std::sin(phase)) * 1.1f, phase_step(95.0f - 55.0f * f)};
    }
    case SFX_HIT: {
        const float T = t * SYNTH_TWO_PI;
        const float e28 = exp_widened(-t * 28.0f);
        const float e120 = exp_widened(-t * 120.0f);
        const float tones = std::sin(820.0f * T) + 0.7f * std::sin(1290.0f * T) + 0.5f * std::sin(1930.0f * T);
        return {e28 * (0.3f * tones) + (w * 0.5f) * e120, 0.0f};
    }
    case SFX_RING_OUT:
        return {square(phase, 0.3f) * h, phase_step((1.0f - 0.82f * f) * 700.0f)};
    case SFX_LATCH:
        return {(0.4f * std::sin(phase)) * exp_widened(70.0f * -t), 0.31415927f};
    case SFX_OVERHEAT:
        return {(0.2f * std::sin(phase)) * h + ((w * 0.35f) * h) * (0.5f * std::sin(200.0f * t) + 0.5f),
                phase_step(300.0f - 200.0f * f)};
    case SFX_ROUND: {
        const int note = static_cast<int>(4.0f * f) % 4;
        return {square(phase, 0.25f) * (1.0f - 0.7f * f), phase_step(ROUND_NOTES[note])};
    }
    }
    return {0.0f, 0.0f};
}

} // namespace

float synth_duration(SfxId id)
{
    return id >= 0 && id < SFX_COUNT ? DURATIONS[id] : 0.0f;
}

uint32_t synth_sample_count(SfxId id)
{
    const float samples = synth_duration(id) * static_cast<float>(SYNTH_RATE);
    return static_cast<uint32_t>(samples);
}

float synth_noise(uint32_t &state)
{
    state = state * LCG_MULTIPLIER + LCG_INCREMENT;
    return static_cast<float>(state >> 8) * NOISE_SCALE - 1.0f;
}

float synth_sample(SfxId id, uint32_t j, SynthState &state)
{
    // The generator steps for every sample, whether or not the recipe uses it.
    const float w = synth_noise(state.noise);
    const float t = static_cast<float>(j) / static_cast<float>(SYNTH_RATE);
    const float f = t / synth_duration(id);
    const float h = 1.0f - f;
    const Frame frame = recipe(id, t, f, h, w, state.phase);
    state.phase = state.phase + frame.step;
    return frame.sample;
}

void synth_fill(SfxId id, float *out, uint32_t n)
{
    SynthState state;
    for (uint32_t j = 0; j < n; ++j) {
        out[j] = synth_sample(id, j, state);
    }
}

void synthesize_sfx(SfxId id, Sfx &out)
{
    out.spec.format = SDL_AUDIO_F32;
    out.spec.channels = 1;
    out.spec.freq = SYNTH_RATE;
    out.buf = nullptr;
    out.len = 0;

    const uint32_t n = synth_sample_count(id);
    if (n == 0) {
        return;
    }
    float *samples = static_cast<float *>(SDL_malloc(n * sizeof(float)));
    if (samples == nullptr) {
        return; // left empty: plays nothing
    }
    synth_fill(id, samples, n);
    out.buf = reinterpret_cast<uint8_t *>(samples);
    out.len = n * static_cast<uint32_t>(sizeof(float));
}
