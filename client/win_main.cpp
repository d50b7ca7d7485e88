// The Windows entry point. The program is a GUI program, so Windows starts it at WinMain;
// SDL's runner builds argc and argv from the process's command line itself and calls
// SDL_main, which enters the callback loop with the client's callbacks (app_main.cpp).
#define SDL_MAIN_USE_CALLBACKS 1
#define SDL_MAIN_NOIMPL        1
#include <SDL3/SDL_main.h>

#include <windows.h>

int SDL_main(int argc, char **argv)
{
    return SDL_EnterAppMainCallbacks(argc, argv, SDL_AppInit, SDL_AppIterate, SDL_AppEvent, SDL_AppQuit);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return SDL_RunApp(0, nullptr, SDL_main, nullptr);
}
