// Input from synthetic SDL events, keyboard state and a stand-in gamepad and window.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>

#include "client/client_state.h"
#include "client/input.h"
#include "client/input_history.h"

namespace {

// Stand-ins for the platform: a keyboard array, one gamepad's axes and buttons, and a
// window whose fullscreen flag the toggle flips.
struct FakePlatform {
    // Pressed state indexed by scancode, handed out whole by keyboard().
    static inline bool keys[SDL_SCANCODE_COUNT];
    // Unset axes and buttons read as 0 and false, because operator[] inserts a default value.
    static inline std::map<int, Sint16> axes;
    static inline std::map<int, bool> buttons;
    // Counts every axis and button read, so a test can tell which gamepad reads were made.
    static inline int gamepad_queries;
    // What open hands back; nullptr stands for a failed open.
    static inline SDL_Gamepad *open_result;
    // Every id passed to open, whether or not that open succeeded, and below, every pad passed to
    // close.
    static inline std::vector<SDL_JoystickID> opened;
    static inline std::vector<SDL_Gamepad *> closed;
    static inline SDL_WindowFlags flags;
    // Counts set_fullscreen calls, so key repeats can be shown not to toggle again.
    static inline int fullscreen_calls;

    static const bool *keyboard() { return keys; }
    static Sint16 axis(SDL_Gamepad *, SDL_GamepadAxis a)
    {
        ++gamepad_queries;
        return axes[a];
    }
    static bool button(SDL_Gamepad *, SDL_GamepadButton b)
    {
        ++gamepad_queries;
        return buttons[b];
    }
    static SDL_Gamepad *open(SDL_JoystickID id)
    {
        opened.push_back(id);
        return open_result;
    }
    static SDL_JoystickID id_of(SDL_Gamepad *pad)
    {
        // Reverses fake_pad, since the id lives in the pointer's value.
        return static_cast<SDL_JoystickID>(reinterpret_cast<uintptr_t>(pad));
    }
    static void close(SDL_Gamepad *pad) { closed.push_back(pad); }
    static SDL_WindowFlags window_flags(SDL_Window *) { return flags; }
    static bool set_fullscreen(SDL_Window *, bool on)
    {
        ++fullscreen_calls;
        // Sets or clears only the fullscreen bit, so the next window_flags call sees the new
        // state.
        flags = on ? (flags | SDL_WINDOW_FULLSCREEN) : (flags & ~SDL_WINDOW_FULLSCREEN);
        return true;
    }
};

// A gamepad handle whose id the fake reads back from the pointer value.
SDL_Gamepad *fake_pad(SDL_JoystickID id)
{
    // The fake only compares this pointer and hands it back to id_of; it never dereferences it.
    return reinterpret_cast<SDL_Gamepad *>(static_cast<uintptr_t>(id));
}

// Builds a zero-initialised key press; repeat marks an auto-repeat and mod gives the held
// modifiers.
SDL_Event key_down(SDL_Scancode code, bool repeat = false, SDL_Keymod mod = SDL_KMOD_NONE)
{
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.scancode = code;
    e.key.repeat = repeat;
    e.key.mod = mod;
    return e;
}

// A left-button event from mouse which; passing SDL_TOUCH_MOUSEID makes one that SDL synthesises
// from touch.
SDL_Event mouse(SDL_EventType type, SDL_MouseID which = 1)
{
    SDL_Event e{};
    e.type = type;
    e.button.which = which;
    e.button.button = SDL_BUTTON_LEFT;
    return e;
}

// x and y are normalised to the window, from 0 to 1.
SDL_Event finger(SDL_EventType type, SDL_FingerID id, float x, float y)
{
    SDL_Event e{};
    e.type = type;
    e.tfinger.fingerID = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
}

// A gamepad added or removed event, with the joystick id in gdevice.which.
SDL_Event gamepad_device(SDL_EventType type, SDL_JoystickID id)
{
    SDL_Event e{};
    e.type = type;
    e.gdevice.which = id;
    return e;
}

// Only the button is set; which stays 0.
SDL_Event gamepad_button_down(SDL_GamepadButton button)
{
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    e.gbutton.button = static_cast<Uint8>(button);
    return e;
}

// Points input_platform at FakePlatform so the input code reads the fakes rather than SDL, and
// restores the default afterwards. Tests with case tables call SetUp again for each case, so every
// fake and the input state start clean each time.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(FakePlatform::keys, 0, sizeof FakePlatform::keys);
        FakePlatform::axes.clear();
        FakePlatform::buttons.clear();
        FakePlatform::gamepad_queries = 0;
        FakePlatform::open_result = nullptr;
        FakePlatform::opened.clear();
        FakePlatform::closed.clear();
        FakePlatform::flags = 0;
        FakePlatform::fullscreen_calls = 0;
        // Positional aggregate, so the order must follow the fields of InputPlatform.
        input_platform = InputPlatform{FakePlatform::keyboard,     FakePlatform::axis,          FakePlatform::button,
                                       FakePlatform::open,         FakePlatform::id_of,         FakePlatform::close,
                                       FakePlatform::window_flags, FakePlatform::set_fullscreen};
        reset_input_state();
        // The record sequence starts at 0 in every test.
        next_input_seq = 0;
    }
    void TearDown() override
    {
        reset_input_state();
        input_platform = default_input_platform();
    }

    void hold(std::initializer_list<SDL_Scancode> codes)
    {
        // Only presses keys; releasing them takes another SetUp.
        for (SDL_Scancode c : codes)
            FakePlatform::keys[c] = true;
    }
    // Opens a fake pad with id 7 through the added event, then sets the left stick's raw axis
    // values read by sample_input.
    void use_gamepad(Sint16 left_x, Sint16 left_y)
    {
        FakePlatform::open_result = fake_pad(7);
        handle_input_event(gamepad_device(SDL_EVENT_GAMEPAD_ADDED, 7));
        FakePlatform::axes[SDL_GAMEPAD_AXIS_LEFTX] = left_x;
        FakePlatform::axes[SDL_GAMEPAD_AXIS_LEFTY] = left_y;
    }
    // Finger 1 goes down at x 0.2, in the left half, so it becomes the stick, and then moves by
    // (dx, dy) from that origin.
    void touch_stick(float dx, float dy)
    {
        handle_input_event(finger(SDL_EVENT_FINGER_DOWN, 1, 0.2f, 0.5f));
        handle_input_event(finger(SDL_EVENT_FINGER_MOTION, 1, 0.2f + dx, 0.5f + dy));
    }
};

} // namespace

// Keys give a unit direction scaled by 127. The expected values match truncation toward zero: the
// diagonal 0.7071 * 127 = 89.8 becomes 89.
TEST_F(InputTest, KeysGiveTheMoveVectorClampedToUnitLength)
{
    struct Case {
        std::initializer_list<SDL_Scancode> keys;
        int move_x, move_y;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{SDL_SCANCODE_D}, 127, 0},
        {{SDL_SCANCODE_LEFT}, -127, 0},
        {{SDL_SCANCODE_S}, 0, 127}, // screen y grows downwards
        {{SDL_SCANCODE_UP}, 0, -127},
        {{SDL_SCANCODE_W, SDL_SCANCODE_D}, 89, -89},    // (0.7071, -0.7071)
        {{SDL_SCANCODE_A, SDL_SCANCODE_D}, 0, 0},       // opposite keys cancel
        {{SDL_SCANCODE_A, SDL_SCANCODE_LEFT}, -127, 0}, // two keys of one direction: once
    };
    for (const Case &c : cases) {
        // Called again so that keys held for the previous case are cleared, because hold only
        // adds.
        SetUp();
        hold(c.keys);
        const InputRecord rec = sample_input();
        EXPECT_EQ(rec.move_x, c.move_x) << c.keys.size() << " keys";
        EXPECT_EQ(rec.move_y, c.move_y) << c.keys.size() << " keys";
    }
}

TEST_F(InputTest, GamepadStickCountsOnlyBeyondItsDeadZoneAndAddsToKeys)
{
    struct Case {
        const char *name;
        Sint16 x, y;
        bool key_d;
        int move_x, move_y;
    };
    const Case cases[] = {
        {"0.15 of full tilt is ignored", 4915, 0, false, 0, 0},
        {"0.5 adds itself unscaled", 16384, 0, false, 63, 0},
        {"full tilt down", 0, 32767, false, 0, 127},
        {"full left at -32768 clamps to -127", -32768, 0, false, -127, 0},
        {"key D and full right clamp to 127", 32767, 0, true, 127, 0},
        {"0.15 on both axes: 0.045 is beyond 0.04", 4915, 4915, false, 19, 19},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        use_gamepad(c.x, c.y);
        if (c.key_d)
            hold({SDL_SCANCODE_D});
        const InputRecord rec = sample_input();
        EXPECT_EQ(rec.move_x, c.move_x);
        EXPECT_EQ(rec.move_y, c.move_y);
    }
}

// Offsets are in normalised screen units from where the finger went down. An offset of 0.04 gives
// half deflection, 63. An offset of 0.2 is past full, so the result is the unit direction times
// 127, which is 89 per axis on the diagonal.
TEST_F(InputTest, TouchStickDeflectsByDistanceFromItsOrigin)
{
    struct Case {
        const char *name;
        float dx, dy;
        int move_x, move_y;
    };
    const Case cases[] = {
        {"0.04 right: half deflection", 0.04f, 0.0f, 63, 0},
        {"0.2 away: full deflection along the drag", 0.0f, -0.2f, 0, -127},
        {"0.2 diagonal: unit vector", 0.1414214f, 0.1414214f, 89, 89},
        {"0.005 away: inside the dead zone", 0.005f, 0.0f, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        touch_stick(c.dx, c.dy);
        const InputRecord rec = sample_input();
        EXPECT_EQ(rec.move_x, c.move_x);
        EXPECT_EQ(rec.move_y, c.move_y);
    }
}

// The first finger down in the left half becomes the stick and the next finger becomes the magnet
// button. Any further finger is ignored until one of those two is lifted.
TEST_F(InputTest, FingersBecomeStickThenMagnetThenAreIgnored)
{
    handle_input_event(finger(SDL_EVENT_FINGER_DOWN, 10, 0.3f, 0.5f));
    EXPECT_TRUE(stick_active);
    EXPECT_EQ(stick_finger, 10u);
    EXPECT_FALSE(button_finger_active);

    handle_input_event(finger(SDL_EVENT_FINGER_DOWN, 11, 0.3f, 0.6f)); // stick taken: magnet
    EXPECT_TRUE(button_finger_active);
    EXPECT_EQ(button_finger, 11u);

    handle_input_event(finger(SDL_EVENT_FINGER_DOWN, 12, 0.9f, 0.6f)); // both taken: ignored
    EXPECT_EQ(button_finger, 11u);
    EXPECT_EQ(stick_finger, 10u);

    // Motion of any finger but the stick's changes nothing.
    handle_input_event(finger(SDL_EVENT_FINGER_MOTION, 11, 0.9f, 0.9f));
    handle_input_event(finger(SDL_EVENT_FINGER_MOTION, 12, 0.9f, 0.9f));
    // The stick position stays where finger 10 went down, since only that finger's motion moves
    // it.
    EXPECT_EQ(stick_current.x, 0.3f);
    EXPECT_EQ(sample_input().buttons, BUTTON_MAGNET); // the button finger holds on

    // Lifting an ignored finger leaves both roles alone; a cancel ends the button finger just as a
    // lift would.
    handle_input_event(finger(SDL_EVENT_FINGER_UP, 12, 0.9f, 0.6f));
    EXPECT_TRUE(button_finger_active);
    handle_input_event(finger(SDL_EVENT_FINGER_CANCELED, 11, 0.9f, 0.6f));
    EXPECT_FALSE(button_finger_active);
    EXPECT_TRUE(stick_active);
    EXPECT_EQ(sample_input().buttons, 0);
    // Lifting finger 10 frees the stick.
    handle_input_event(finger(SDL_EVENT_FINGER_UP, 10, 0.3f, 0.5f));
    EXPECT_FALSE(stick_active);
}

TEST_F(InputTest, RightHalfFingerIsTheMagnetEvenWithoutAStick)
{
    handle_input_event(finger(SDL_EVENT_FINGER_DOWN, 3, 0.5f, 0.5f)); // x 0.5 is not left of the middle
    EXPECT_FALSE(stick_active);
    EXPECT_TRUE(button_finger_active);
}

// A press seen between two samples is latched: the next sample carries the magnet although nothing
// is held any more, and the one after does not. SDL_GAMEPAD_BUTTON_EAST latches nothing.
TEST_F(InputTest, PressShorterThanATickCountsOnce)
{
    handle_input_event(key_down(SDL_SCANCODE_SPACE)); // down and up between two ticks
    EXPECT_EQ(sample_input().buttons, BUTTON_MAGNET);
    EXPECT_EQ(sample_input().buttons, 0);

    handle_input_event(mouse(SDL_EVENT_MOUSE_BUTTON_DOWN));
    handle_input_event(mouse(SDL_EVENT_MOUSE_BUTTON_UP));
    EXPECT_EQ(sample_input().buttons, BUTTON_MAGNET);
    EXPECT_EQ(sample_input().buttons, 0);

    handle_input_event(gamepad_button_down(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER));
    EXPECT_EQ(sample_input().buttons, BUTTON_MAGNET);
    EXPECT_EQ(sample_input().buttons, 0);

    handle_input_event(gamepad_button_down(SDL_GAMEPAD_BUTTON_EAST)); // not a magnet button
    EXPECT_EQ(sample_input().buttons, 0);
}

// An auto-repeated key down latches nothing. F11 toggles fullscreen once, for its first press
// only, and not for each repeat.
TEST_F(InputTest, KeyRepeatsNeitherLatchNorToggle)
{
    handle_input_event(key_down(SDL_SCANCODE_J, true));
    EXPECT_EQ(sample_input().buttons, 0);

    handle_input_event(key_down(SDL_SCANCODE_F11));
    handle_input_event(key_down(SDL_SCANCODE_F11, true));
    handle_input_event(key_down(SDL_SCANCODE_F11, true));
    EXPECT_EQ(FakePlatform::fullscreen_calls, 1);
    EXPECT_TRUE(FakePlatform::flags & SDL_WINDOW_FULLSCREEN);
}

// Enter toggles fullscreen only with an Alt modifier, left or right: right Alt turns it on here
// and left Alt turns it back off.
TEST_F(InputTest, AltEnterTogglesFullscreenAndPlainEnterDoesNot)
{
    handle_input_event(key_down(SDL_SCANCODE_RETURN));
    EXPECT_EQ(FakePlatform::fullscreen_calls, 0);
    handle_input_event(key_down(SDL_SCANCODE_RETURN, false, SDL_KMOD_RALT));
    EXPECT_TRUE(FakePlatform::flags & SDL_WINDOW_FULLSCREEN);
    handle_input_event(key_down(SDL_SCANCODE_RETURN, false, SDL_KMOD_LALT));
    EXPECT_FALSE(FakePlatform::flags & SDL_WINDOW_FULLSCREEN);
}

// Held sources give the magnet for as long as they stay held, with no event needed. These are
// either Shift, gamepad south, the right shoulder, or the right trigger strictly above 12000.
TEST_F(InputTest, HeldMagnetSources)
{
    struct Case {
        const char *name;
        SDL_Scancode key;
        int button;
        Sint16 trigger;
        bool magnet;
    };
    const Case cases[] = {
        {"left shift", SDL_SCANCODE_LSHIFT, -1, 0, true},
        {"right shift", SDL_SCANCODE_RSHIFT, -1, 0, true},
        {"gamepad south", SDL_SCANCODE_UNKNOWN, SDL_GAMEPAD_BUTTON_SOUTH, 0, true},
        {"gamepad right shoulder", SDL_SCANCODE_UNKNOWN, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, 0, true},
        {"trigger at 12000", SDL_SCANCODE_UNKNOWN, -1, 12000, false},
        {"trigger at 12001", SDL_SCANCODE_UNKNOWN, -1, 12001, true},
        {"nothing", SDL_SCANCODE_UNKNOWN, -1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        use_gamepad(0, 0);
        if (c.key != SDL_SCANCODE_UNKNOWN)
            hold({c.key});
        if (c.button >= 0)
            FakePlatform::buttons[c.button] = true;
        // Set in every case so the trigger reads the case value, which is 0 when the case does not
        // use it.
        FakePlatform::axes[SDL_GAMEPAD_AXIS_RIGHT_TRIGGER] = c.trigger;
        EXPECT_EQ(sample_input().buttons, c.magnet ? BUTTON_MAGNET : 0);
    }
}

// With Space held, the magnet is settled before any gamepad button or trigger is read; the only
// two reads are the left stick axes for the move vector.
TEST_F(InputTest, FirstMagnetSourceThatHoldsDecidesAndTheGamepadIsNotAsked)
{
    use_gamepad(0, 0);
    hold({SDL_SCANCODE_SPACE});
    // Resets the count after use_gamepad, so only sample_input's reads are counted.
    FakePlatform::gamepad_queries = 0;
    EXPECT_EQ(sample_input().buttons, BUTTON_MAGNET);
    EXPECT_EQ(FakePlatform::gamepad_queries, 2); // the two stick axes only
}

// mouse_buttons_held counts downs minus ups. Two downs and one up leave one held, so the magnet
// still holds after the latched press is used up. Losing window focus drops the count to 0, and a
// stray up does not take it below 0.
TEST_F(InputTest, MouseButtonsCountAndFocusLossReleasesThem)
{
    handle_input_event(mouse(SDL_EVENT_MOUSE_BUTTON_DOWN));
    handle_input_event(mouse(SDL_EVENT_MOUSE_BUTTON_DOWN));
    handle_input_event(mouse(SDL_EVENT_MOUSE_BUTTON_UP));
    sample_input(); // spend the latch
    EXPECT_EQ(sample_input().buttons, BUTTON_MAGNET);

    SDL_Event focus{};
    focus.type = SDL_EVENT_WINDOW_FOCUS_LOST;
    handle_input_event(focus);
    EXPECT_EQ(mouse_buttons_held, 0);
    EXPECT_EQ(sample_input().buttons, 0);

    handle_input_event(mouse(SDL_EVENT_MOUSE_BUTTON_UP)); // an up without a down
    EXPECT_EQ(mouse_buttons_held, 0);
}

// Events from SDL_TOUCH_MOUSEID change nothing, neither a down nor an up, so the real mouse's down
// stays counted.
TEST_F(InputTest, MouseButtonsMadeUpFromTouchAreIgnored)
{
    handle_input_event(mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, SDL_TOUCH_MOUSEID));
    EXPECT_EQ(mouse_buttons_held, 0);
    EXPECT_EQ(sample_input().buttons, 0);
    handle_input_event(mouse(SDL_EVENT_MOUSE_BUTTON_DOWN));
    handle_input_event(mouse(SDL_EVENT_MOUSE_BUTTON_UP, SDL_TOUCH_MOUSEID));
    EXPECT_EQ(mouse_buttons_held, 1);
}

// gamepad holds the one open pad. A failed open leaves it nullptr, and the next added event tries
// again. While a pad is open, further added events are not opened, so opened lists 4 twice and
// never 5. Only removing the open pad's own id closes it.
TEST_F(InputTest, OnlyTheFirstGamepadIsUsedUntilItIsRemoved)
{
    FakePlatform::open_result = nullptr; // a failed open leaves none
    handle_input_event(gamepad_device(SDL_EVENT_GAMEPAD_ADDED, 4));
    EXPECT_EQ(gamepad, nullptr);

    FakePlatform::open_result = fake_pad(4);
    handle_input_event(gamepad_device(SDL_EVENT_GAMEPAD_ADDED, 4));
    EXPECT_EQ(gamepad, fake_pad(4));
    handle_input_event(gamepad_device(SDL_EVENT_GAMEPAD_ADDED, 5)); // one in use: ignored
    EXPECT_EQ(FakePlatform::opened.size(), 2u);

    handle_input_event(gamepad_device(SDL_EVENT_GAMEPAD_REMOVED, 5)); // not ours
    EXPECT_EQ(gamepad, fake_pad(4));
    EXPECT_TRUE(FakePlatform::closed.empty());
    handle_input_event(gamepad_device(SDL_EVENT_GAMEPAD_REMOVED, 4));
    EXPECT_EQ(gamepad, nullptr);
    ASSERT_EQ(FakePlatform::closed.size(), 1u);
    EXPECT_EQ(FakePlatform::closed[0], fake_pad(4));
}

// SDL_EVENT_QUIT returns SDL_APP_SUCCESS, and every other event, even a zeroed one, returns
// SDL_APP_CONTINUE.
TEST_F(InputTest, QuitEndsTheLoopAndEveryOtherEventContinues)
{
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    EXPECT_EQ(handle_input_event(quit), SDL_APP_SUCCESS);
    for (SDL_Event e : {key_down(SDL_SCANCODE_A), mouse(SDL_EVENT_MOUSE_BUTTON_DOWN),
                        finger(SDL_EVENT_FINGER_DOWN, 1, 0.1f, 0.1f), SDL_Event{}}) {
        EXPECT_EQ(handle_input_event(e), SDL_APP_CONTINUE);
    }
}

// sample_input copies next_input_seq into the record's seq and leaves the counter unchanged, even
// at 65535.
TEST_F(InputTest, RecordCarriesTheNextSequenceNumber)
{
    next_input_seq = 65535;
    EXPECT_EQ(sample_input().seq, 65535);
    EXPECT_EQ(next_input_seq, 65535); // advanced by record_input, not here
}
