// The game client's program: SDL's callback loop runs the client's four callbacks on the
// main thread. SDL supplies main(), which enters the loop with these; on Windows the entry
// point is win_main.cpp's instead.
#define SDL_MAIN_USE_CALLBACKS 1
#include <SDL3/SDL_main.h>

#include "client/app_shell.h"

SDL_AppResult SDL_AppInit(void **, int argc, char **argv)
{
    return app_init(argc, argv);
}

SDL_AppResult SDL_AppIterate(void *)
{
    return app_iterate();
}

SDL_AppResult SDL_AppEvent(void *, SDL_Event *event)
{
    return app_event(*event);
}

void SDL_AppQuit(void *, SDL_AppResult)
{
    app_quit();
}
