/*
 * Keeps the controls between ticks and turns them into one record per input tick. Events update
 * shared globals: the press latch for taps shorter than a tick, the count of held real mouse
 * buttons, the single open gamepad and the two touch fingers. sample_input then reads keyboard and
 * gamepad state through input_platform, adds keyboard, left stick and touch stick, limits the sum
 * to length 1, packs it into signed bytes and clears the latch.
 */
#include "client/input.h"

#include <cmath>

#include "client/client_state.h"
#include "client/input_history.h"

namespace {

constexpr float AXIS_FULL_SCALE = 32767.0f;   // a stick axis reads -32768 to 32767
constexpr float GAMEPAD_DEAD_ZONE_SQ = 0.04f; // a tilt of more than 0.2 counts
constexpr float TOUCH_DEAD_ZONE = 0.01f;      // normalized distance from the origin
constexpr float TOUCH_STICK_REACH = 0.08f;    // full deflection from this distance
constexpr float TOUCH_STICK_HALF = 0.5f;      // the stick starts left of the middle
constexpr Sint16 TRIGGER_THRESHOLD = 12000;   // right trigger works the magnet above it
constexpr float MOVE_BYTE_SCALE = 127.0f;

const SDL_Scancode MOVE_LEFT_KEYS[] = {SDL_SCANCODE_A, SDL_SCANCODE_LEFT};
const SDL_Scancode MOVE_RIGHT_KEYS[] = {SDL_SCANCODE_D, SDL_SCANCODE_RIGHT};
const SDL_Scancode MOVE_UP_KEYS[] = {SDL_SCANCODE_W, SDL_SCANCODE_UP};
const SDL_Scancode MOVE_DOWN_KEYS[] = {SDL_SCANCODE_S, SDL_SCANCODE_DOWN};
const SDL_Scancode MAGNET_KEYS[] = {SDL_SCANCODE_SPACE, SDL_SCANCODE_J, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT};

// keys is indexed by scancode; true when any listed key is held.
template <size_t N>
bool any_down(const bool *keys, const SDL_Scancode (&codes)[N])
{
    for (SDL_Scancode code : codes) {
        if (keys[code])
            return true;
    }
    return false;
}

template <size_t N>
bool is_one_of(SDL_Scancode code, const SDL_Scancode (&codes)[N])
{
    for (SDL_Scancode c : codes) {
        if (c == code)
            return true;
    }
    return false;
}

// Wrapped to fit the no-argument keyboard_state slot; the key count is not wanted.
const bool *sdl_keyboard_state()
{
    return SDL_GetKeyboardState(nullptr);
}

void toggle_fullscreen()
{
    // Reads the current flag and asks for the opposite, so each press flips the mode.
    const bool is_fullscreen = (input_platform.window_flags(window) & SDL_WINDOW_FULLSCREEN) != 0;
    input_platform.set_fullscreen(window, !is_fullscreen);
}

void on_key_down(const SDL_KeyboardEvent &key)
{
    // Auto-repeat would flip fullscreen again on every repeat while F11 or Alt+Enter is held.
    if (key.repeat) {
        return;
    }
    if (is_one_of(key.scancode, MAGNET_KEYS)) {
        // The latch catches a tap released before the next tick samples the keyboard.
        magnet_press_latch = 1;
    }
    if (key.scancode == SDL_SCANCODE_F11 || (key.scancode == SDL_SCANCODE_RETURN && (key.mod & SDL_KMOD_ALT))) {
        toggle_fullscreen();
    }
}

void on_finger_down(const SDL_TouchFingerEvent &finger)
{
    // A finger in the left half takes the stick if it is free; any other finger takes the magnet
    // button if that is free, and further fingers are ignored.
    if (finger.x < TOUCH_STICK_HALF && !stick_active) {
        stick_finger = finger.fingerID;
        stick_origin = stick_current = FingerPoint{finger.x, finger.y};
        stick_active = 1;
    } else if (!button_finger_active) {
        button_finger = finger.fingerID;
        button_finger_active = 1;
        magnet_press_latch = 1;
    }
}

void on_finger_up(const SDL_TouchFingerEvent &finger)
{
    // Each role is matched by its own finger ID, so lifting one finger frees only its role.
    if (stick_active && finger.fingerID == stick_finger) {
        stick_active = 0;
    }
    if (button_finger_active && finger.fingerID == button_finger) {
        button_finger_active = 0;
    }
}

// Sources in a fixed order; the first that holds decides and later ones are not asked.
bool magnet_held(const bool *keys)
{
    // Event-kept state and keys come first; the gamepad is asked only when one is open.
    if (magnet_press_latch || mouse_buttons_held > 0 || button_finger_active || any_down(keys, MAGNET_KEYS)) {
        return true;
    }
    if (gamepad == nullptr) {
        return false;
    }
    // Either of two buttons, or the right trigger past TRIGGER_THRESHOLD, holds the magnet.
    return input_platform.gamepad_button(gamepad, SDL_GAMEPAD_BUTTON_SOUTH) ||
           input_platform.gamepad_button(gamepad, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER) ||
           input_platform.gamepad_axis(gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) > TRIGGER_THRESHOLD;
}

} // namespace

InputPlatform default_input_platform()
{
    return InputPlatform{sdl_keyboard_state, SDL_GetGamepadAxis, SDL_GetGamepadButton, SDL_OpenGamepad,
                         SDL_GetGamepadID,   SDL_CloseGamepad,   SDL_GetWindowFlags,   SDL_SetWindowFullscreen};
}

InputPlatform input_platform = default_input_platform();

uint8_t magnet_press_latch = 0;
int32_t mouse_buttons_held = 0;
SDL_Gamepad *gamepad = nullptr;
uint8_t stick_active = 0;
SDL_FingerID stick_finger = 0;
FingerPoint stick_origin = {0.0f, 0.0f};
FingerPoint stick_current = {0.0f, 0.0f};
uint8_t button_finger_active = 0;
SDL_FingerID button_finger = 0;

void reset_input_state()
{
    magnet_press_latch = 0;
    mouse_buttons_held = 0;
    gamepad = nullptr;
    stick_active = 0;
    stick_finger = 0;
    stick_origin = stick_current = FingerPoint{0.0f, 0.0f};
    button_finger_active = 0;
    button_finger = 0;
}

SDL_AppResult handle_input_event(const SDL_Event &event)
{
    switch (event.type) {
    case SDL_EVENT_QUIT:
        return SDL_APP_SUCCESS;
    case SDL_EVENT_WINDOW_FOCUS_LOST:
        // A button released outside the window sends no up event.
        mouse_buttons_held = 0;
        break;
    case SDL_EVENT_KEY_DOWN:
        on_key_down(event.key);
        break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        // Buttons made up from touch would count a finger twice.
        if (event.button.which != SDL_TOUCH_MOUSEID) {
            mouse_buttons_held += 1;
            magnet_press_latch = 1;
        }
        break;
    case SDL_EVENT_MOUSE_BUTTON_UP:
        // The guard keeps the count at 0 when an up arrives with no counted down, as after a focus
        // loss reset it.
        if (event.button.which != SDL_TOUCH_MOUSEID && mouse_buttons_held > 0) {
            mouse_buttons_held -= 1;
        }
        break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        if (event.gbutton.button == SDL_GAMEPAD_BUTTON_SOUTH ||
            event.gbutton.button == SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER) {
            magnet_press_latch = 1;
        }
        break;
    case SDL_EVENT_GAMEPAD_ADDED:
        // Only the first gamepad is opened; others are ignored while it stays.
        if (gamepad == nullptr) {
            gamepad = input_platform.open_gamepad(event.gdevice.which);
        }
        break;
    case SDL_EVENT_GAMEPAD_REMOVED:
        // Only the pad in use is closed, matched by its joystick ID.
        if (gamepad != nullptr && input_platform.gamepad_id(gamepad) == event.gdevice.which) {
            input_platform.close_gamepad(gamepad);
            gamepad = nullptr;
        }
        break;
    case SDL_EVENT_FINGER_DOWN:
        on_finger_down(event.tfinger);
        break;
    case SDL_EVENT_FINGER_MOTION:
        // Motion of a finger other than the stick finger does not move the stick.
        if (stick_active && event.tfinger.fingerID == stick_finger) {
            stick_current = FingerPoint{event.tfinger.x, event.tfinger.y};
        }
        break;
    case SDL_EVENT_FINGER_UP:
    case SDL_EVENT_FINGER_CANCELED:
        on_finger_up(event.tfinger);
        break;
    default:
        break;
    }
    return SDL_APP_CONTINUE;
}

InputRecord sample_input()
{
    const bool *keys = input_platform.keyboard_state();
    // Each axis is -1, 0 or 1; opposite keys cancel.
    float x = static_cast<float>(any_down(keys, MOVE_RIGHT_KEYS)) - static_cast<float>(any_down(keys, MOVE_LEFT_KEYS));
    float y = static_cast<float>(any_down(keys, MOVE_DOWN_KEYS)) - static_cast<float>(any_down(keys, MOVE_UP_KEYS));

    if (gamepad != nullptr) {
        const float gx = input_platform.gamepad_axis(gamepad, SDL_GAMEPAD_AXIS_LEFTX) / AXIS_FULL_SCALE;
        const float gy = input_platform.gamepad_axis(gamepad, SDL_GAMEPAD_AXIS_LEFTY) / AXIS_FULL_SCALE;
        // The dead zone tests the whole tilt; a stick past it adds its raw values, not rescaled.
        if (gx * gx + gy * gy > GAMEPAD_DEAD_ZONE_SQ) {
            x += gx;
            y += gy;
        }
    }

    if (stick_active) {
        const float vx = stick_current.x - stick_origin.x;
        const float vy = stick_current.y - stick_origin.y;
        const float len = std::sqrt(vx * vx + vy * vy);
        if (len > TOUCH_DEAD_ZONE) {
            // Maps the finger offset to a deflection of min(len / 0.08, 1): 0.04 away gives half,
            // 0.2 away gives full.
            const float scale = std::fmin(len / TOUCH_STICK_REACH, 1.0f) / len;
            x += vx * scale;
            y += vy * scale;
        }
    }

    const float len = std::sqrt(x * x + y * y);
    // Sources add up, so a key diagonal gives length 1.41 and is scaled to 0.707 per axis.
    if (len > 1.0f) {
        x /= len;
        y /= len;
    }

    InputRecord rec{};
    rec.seq = next_input_seq;
    // The int conversion truncates toward zero: 0.707 becomes 89, and -1 becomes -127.
    rec.move_x = static_cast<int8_t>(static_cast<int>(x * MOVE_BYTE_SCALE));
    rec.move_y = static_cast<int8_t>(static_cast<int>(y * MOVE_BYTE_SCALE));
    rec.buttons = magnet_held(keys) ? BUTTON_MAGNET : 0;
    // Cleared here so a latched press counts for one record only.
    magnet_press_latch = 0;
    return rec;
}
