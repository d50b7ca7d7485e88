// The sound module's state. Only the module writes it, on the main thread;
// the platform library's audio thread only drains the voices' queues. Exposed
// here so that tests can look at the bank and the voices.
#pragma once

#include "audio/audio.h"

#include <cstdint>

struct AudioModule {
    SDL_AudioDeviceID audio_device = 0; // 0 while no device is open
    Sfx sfx[SFX_COUNT] = {};            // buffers live until the process ends
    SDL_AudioStream *voices[VOICE_COUNT] = {};
    uint64_t start_ticks[VOICE_COUNT] = {}; // SDL_GetTicks at each voice's last start; 0 = never
};

extern AudioModule audio_module;
