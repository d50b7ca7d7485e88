/*
 * Brings the client up and down around SDL's callbacks. app_init starts SDL, the window and
 * renderer, and sound. It then picks the URL and name, wires the hooks, sets the clock and starts
 * connecting. After that, each frame runs run_frame, each event goes to the input handler, and
 * app_quit disconnects before stopping the sound.
 */
#include "client/app_shell.h"

#include <SDL3/SDL.h>

#include "audio/audio.h"
#include "client/app_options.h"
#include "client/client_hooks.h"
#include "client/client_state.h"
#include "client/frame.h"
#include "client/frame_clock.h"
#include "client/input.h"
#include "client/reactions.h"
#include "net/net.h"

namespace {

constexpr int WINDOW_WIDTH = 1280;
constexpr int WINDOW_HEIGHT = 720;

// The client logic's ways out, pointed at the real transport and the event reactions.
void wire_client()
{
    // Starting from the defaults means the hooks not set here keep their sound, random and rumble
    // targets.
    client_hooks = default_client_hooks();
    client_hooks.send = net_send;
    client_hooks.game_event = handle_game_event;
    frame_platform = default_frame_platform();
}

} // namespace

SDL_AppResult app_init(int argc, char **argv)
{
    SDL_SetAppMetadata("Zarvolt", "0.1", nullptr);
    if (!SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        SDL_Log("SDL_Init: %s", SDL_GetError());
        return SDL_APP_FAILURE;
    }
    if (!SDL_CreateWindowAndRenderer("Zarvolt", WINDOW_WIDTH, WINDOW_HEIGHT,
                                     SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY, &window, &renderer)) {
        SDL_Log("window: %s", SDL_GetError());
        return SDL_APP_FAILURE;
    }
    SDL_SetRenderVSync(renderer, 1);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    audio_init(); // without a device the game runs silent

    choose_server_url(argc, argv, SDL_getenv("GAME_SERVER"), server_url);
    choose_player_name(argc, argv, player_name);

    wire_client();
    // This must come after wire_client, because the clock is read through frame_platform; now and
    // last_frame start out equal.
    now = last_frame = clock_seconds(frame_platform.ticks_ns());
    SDL_Log("server %s, name %s", server_url, player_name);
    start_connection();
    return SDL_APP_CONTINUE;
}

SDL_AppResult app_iterate()
{
    run_frame();
    return SDL_APP_CONTINUE;
}

SDL_AppResult app_event(const SDL_Event &event)
{
    return handle_input_event(event);
}

void app_quit()
{
    net_disconnect();
    audio_shutdown();
}
