#pragma once
// The client logic's only ways out: sending on the transport, playing a sound, drawing a
// random number, reacting to a game event and rumbling the gamepad. The application points
// `send` at net_send and `game_event` at its event reactions; tests point every hook at a
// recorder.
#include <cstdint>

#include "audio/audio.h"
#include "net/net.h"
#include "sim/world.h"

struct SDL_Gamepad;

struct ClientHooks {
    bool (*send)(uint32_t channel, const uint8_t *data, int32_t len);
    void (*play_sfx)(SfxId id, float gain, float pitch);
    float (*randf)(); // uniform in [0, 1)
    void (*game_event)(const GameEvent &event);
    // Strengths 0 to 65535 for the low- and high-frequency motors, for `ms` milliseconds.
    void (*rumble)(SDL_Gamepad *pad, uint16_t low, uint16_t high, uint32_t ms);
};

// Defaults: sends fail and events go nowhere until the application sets them; sounds go
// to the sound module, random numbers and rumble to SDL.
extern ClientHooks client_hooks;
ClientHooks default_client_hooks();
