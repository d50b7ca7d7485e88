// Sound effects: seven named effects, each read from a WAV file beside the
// program or synthesized at start-up, played on a pool of voices bound to the
// default playback device. Every function runs on the main thread; the
// platform library mixes the voices on its own audio thread.
#pragma once

#include <SDL3/SDL_audio.h>

#include <cstdint>

enum SfxId : int {
    SFX_MAGNET = 0,
    SFX_BLAST = 1,
    SFX_HIT = 2,
    SFX_RING_OUT = 3,
    SFX_LATCH = 4,
    SFX_OVERHEAT = 5,
    SFX_ROUND = 6,
};

constexpr int SFX_COUNT = 7;
// Voices that can sound at once; a play beyond that cuts off the oldest.
constexpr int VOICE_COUNT = 16;

// File names by SfxId, as looked for in assets/sfx/ beside the program.
extern const char *const sfx_names[SFX_COUNT];

// One effect's samples, interleaved by channel, in the format of `spec`.
struct Sfx {
    SDL_AudioSpec spec;
    uint8_t *buf;
    uint32_t len; // bytes
};

// Opens the default playback device, fills the bank and creates the voices.
// False (after logging) when no device could be opened: the game runs silent.
bool audio_init();

// Starts effect `id` on a voice. gain scales the level (1 = as stored); pitch is
// the playback-speed ratio (1 = as stored, 1.5 = half again as fast and high).
// Ignored for ids outside 0..6 and while no device is open.
void play_sfx(SfxId id, float gain, float pitch);

// Destroys the voices and closes the device; safe without audio_init or a
// device. Nothing may play afterwards.
void audio_shutdown();

// Fills `out` with the synthesized sound of `id`: 32-bit float mono at 48 kHz
// in a buffer from SDL_malloc that the caller owns. An effect whose buffer
// cannot be allocated is left empty (len 0).
void synthesize_sfx(SfxId id, Sfx &out);
