// Helpers for tests that run the sound module on one of SDL's stand-in audio
// drivers: "dummy" (a device that needs no sound card) or "disk" (writes the
// device's output to a file).
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <functional>

// Starts SDL's audio support on `driver`. The driver is fixed before SDL_Init,
// which is when SDL reads it.
inline bool start_sdl_audio(const char *driver)
{
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, driver);
    return SDL_Init(SDL_INIT_AUDIO);
}

// Polls `done` until it holds or `limit_ms` pass; true when it held.
inline bool wait_until(const std::function<bool()> &done, uint64_t limit_ms)
{
    const uint64_t deadline = SDL_GetTicks() + limit_ms;
    while (!done()) {
        if (SDL_GetTicks() > deadline) {
            return false;
        }
        SDL_Delay(2);
    }
    return true;
}

inline bool same_spec(const SDL_AudioSpec &a, const SDL_AudioSpec &b)
{
    return a.format == b.format && a.channels == b.channels && a.freq == b.freq;
}

constexpr SDL_AudioSpec SYNTH_SPEC = {SDL_AUDIO_F32, 1, 48000};
