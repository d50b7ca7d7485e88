/*
 * Supplies the default hook table: stubs that fail sends and drop events, plus the sound module,
 * SDL's random numbers and SDL rumble.
 */
#include "client/client_hooks.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_stdinc.h>

static bool send_nowhere(uint32_t, const uint8_t *, int32_t)
{
    return false;
}

static float sdl_randf()
{
    return SDL_randf();
}

static void ignore_event(const GameEvent &) {}

static void sdl_rumble(SDL_Gamepad *pad, uint16_t low, uint16_t high, uint32_t ms)
{
    SDL_RumbleGamepad(pad, low, high, ms); // a pad without motors just refuses
}

ClientHooks default_client_hooks()
{
    return ClientHooks{send_nowhere, play_sfx, sdl_randf, ignore_event, sdl_rumble};
}

// Starts with the defaults, so every hook can be called before wiring.
ClientHooks client_hooks = default_client_hooks();
