/*
 * Stores the banner texts and its show window on the frame clock `now`; for example, now 10.0 with
 * 3 seconds gives a start of 10.0 and an end of 13.0.
 */
#include "client/banner.h"

#include <SDL3/SDL_stdinc.h>

#include "client/client_state.h"

char banner_title[BANNER_TEXT_SIZE] = {};
char banner_subtitle[BANNER_TEXT_SIZE] = {};
double banner_start = 0.0;
double banner_end = 0.0;

void show_banner(const char *title, const char *subtitle, float seconds)
{
    SDL_strlcpy(banner_title, title, sizeof banner_title);
    SDL_strlcpy(banner_subtitle, subtitle, sizeof banner_subtitle);
    banner_end = now + static_cast<double>(seconds);
    banner_start = now;
}
