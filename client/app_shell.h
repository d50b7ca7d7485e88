#pragma once
// The client's start and stop, and the bodies of the four application callbacks. The
// program's callbacks (app_main.cpp) only forward here, so a test program can run the
// same client under callbacks of its own.
#include <SDL3/SDL_init.h>

// Metadata, SDL, window and renderer, sound, URL and name, clock and the first attempt.
// SDL_APP_FAILURE only when SDL or the window cannot start.
SDL_AppResult app_init(int argc, char **argv);
SDL_AppResult app_iterate();
SDL_AppResult app_event(const SDL_Event &event);
// Disconnects, then stops the sound.
void app_quit();
