#pragma once
// The local player's controls: keyboard, mouse, one gamepad and touch, turned into one
// InputRecord per 30 Hz input tick. Events keep what per-tick state cannot see (presses
// shorter than a tick, held mouse buttons, fingers, the gamepad in use); sample_input
// reads the rest at the tick. Main thread only.
#include <SDL3/SDL.h>

#include <cstdint>

#include "sim/world.h"

// The platform calls that input makes, so tests can stand in for keyboard, gamepad and
// window. Defaults call SDL.
struct InputPlatform {
    const bool *(*keyboard_state)(); // indexed by SDL_Scancode
    Sint16 (*gamepad_axis)(SDL_Gamepad *pad, SDL_GamepadAxis axis);
    bool (*gamepad_button)(SDL_Gamepad *pad, SDL_GamepadButton button);
    SDL_Gamepad *(*open_gamepad)(SDL_JoystickID id);
    SDL_JoystickID (*gamepad_id)(SDL_Gamepad *pad);
    void (*close_gamepad)(SDL_Gamepad *pad);
    SDL_WindowFlags (*window_flags)(SDL_Window *win);
    bool (*set_fullscreen)(SDL_Window *win, bool fullscreen);
};
extern InputPlatform input_platform;
InputPlatform default_input_platform();

struct FingerPoint {
    float x, y; // normalized window coordinates, 0 to 1
};

extern uint8_t magnet_press_latch; // a magnet press since the last input tick
extern int32_t mouse_buttons_held; // buttons of a real mouse held; never below 0
extern SDL_Gamepad *gamepad;       // the one gamepad in use, or none
extern uint8_t stick_active;       // a finger drives the touch stick
extern SDL_FingerID stick_finger;
extern FingerPoint stick_origin;     // where the stick finger went down
extern FingerPoint stick_current;    // where it is now
extern uint8_t button_finger_active; // a finger holds the magnet
extern SDL_FingerID button_finger;

// Back to the start-up state: nothing held, no fingers, no gamepad.
void reset_input_state();

// Follows one platform event. SDL_APP_SUCCESS for a quit request, else SDL_APP_CONTINUE.
SDL_AppResult handle_input_event(const SDL_Event &event);

// The tick's record, numbered next_input_seq; clears the press latch.
InputRecord sample_input();
