#pragma once
// One colour per player slot, alpha 1; index with slot & 15.
#include <SDL3/SDL_pixels.h>

#include "sim/world.h"

extern const SDL_FColor player_colours[MAX_PLAYERS];
