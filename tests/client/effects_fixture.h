#pragma once
// Puts the screen effects, the banner and the award table back to their start-up zeros.
#include <cstring>

#include "client/awards.h"
#include "client/banner.h"
#include "client/effects.h"

inline void reset_effects_and_hud_state()
{
    std::memset(particles, 0, sizeof particles);
    std::memset(shock_rings, 0, sizeof shock_rings);
    std::memset(popups, 0, sizeof popups);
    std::memset(ghosts, 0, sizeof ghosts);
    shake = hitstop = flash = overdrive_flash = hit_wobble = 0.0f;
    flash_colour = SDL_FColor{0.0f, 0.0f, 0.0f, 0.0f};
    my_blasts = 0;
    std::memset(banner_title, 0, sizeof banner_title);
    std::memset(banner_subtitle, 0, sizeof banner_subtitle);
    banner_start = banner_end = 0.0;
    std::memset(awards, 0, sizeof awards);
    award_count = 0;
}
