#pragma once
// The client's shared module-level state, touched only on the main thread. Start-up
// sets it; the frame loop keeps the clock, the connection state and the slot.
#include <cstddef>
#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;

constexpr size_t SERVER_URL_SIZE = 512; // signaling URL and its NUL
constexpr size_t PLAYER_NAME_SIZE = 17; // up to 16 characters and a NUL

enum NetState : int32_t {
    NET_CONNECTING = 0, // attempt under way, no welcome yet
    NET_CONNECTED = 1,  // welcome received
    NET_FAILED = 2,     // attempt failed or connection closed; waiting to retry
};

extern SDL_Window *window;
extern SDL_Renderer *renderer;
extern char server_url[SERVER_URL_SIZE];
extern char player_name[PLAYER_NAME_SIZE];
extern double now;        // s, this frame's clock
extern double last_frame; // s, the previous frame's clock
extern NetState net_state;
extern double net_state_time; // s, `now` at the last welcome, close or attempt
extern int32_t my_slot;       // 0 to 15, or -1 without a slot of our own

// True when `slot` is the local player's; never true while the client has no slot.
bool is_my_slot(int slot);
