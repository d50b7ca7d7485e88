/*
 * Defines the shared client state with its start values: no window, an empty URL and name,
 * connecting, and no slot (-1).
 */
#include "client/client_state.h"

SDL_Window *window = nullptr;
SDL_Renderer *renderer = nullptr;
char server_url[SERVER_URL_SIZE] = "";
char player_name[PLAYER_NAME_SIZE] = "";
double now = 0.0;
double last_frame = 0.0;
NetState net_state = NET_CONNECTING;
double net_state_time = 0.0;
int32_t my_slot = -1;

bool is_my_slot(int slot)
{
    return my_slot >= 0 && slot == my_slot;
}
