/*
 * ClientTest's SetUp empties HookRecorder's vectors and installs its functions as client_hooks, so
 * everything the client sends, plays, reports or rumbles is appended there for the test to
 * inspect. It then zeroes input history, names, snapshots, prediction and connection state.
 * TearDown puts default_client_hooks() back so later suites do not write into the recorder. The
 * recorder's members are static so that its static hook functions can reach them.
 */
#pragma once
// Puts the client's module state back to start-up values and records what goes out
// through the hooks, so each test starts clean and can look at sends and sounds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/client_hooks.h"
#include "client/client_protocol.h"
#include "client/client_state.h"
#include "client/input_history.h"
#include "client/prediction.h"
#include "client/snapshots.h"

struct SentMessage {
    uint32_t channel;
    std::vector<uint8_t> bytes;
};

struct PlayedSound {
    SfxId id;
    float gain;
    float pitch;
};

struct Rumble {
    SDL_Gamepad *pad;
    uint16_t low;
    uint16_t high;
    uint32_t ms;
};

struct HookRecorder {
    static inline std::vector<SentMessage> sent;
    static inline std::vector<PlayedSound> played;
    static inline std::vector<GameEvent> events;
    static inline std::vector<Rumble> rumbles;
    static inline float next_random = 0.5f;

    // Copies the len bytes at once, since the caller's buffer may be reused, and always reports
    // success.
    static bool send(uint32_t channel, const uint8_t *data, int32_t len)
    {
        sent.push_back({channel, std::vector<uint8_t>(data, data + len)});
        return true;
    }
    static void play(SfxId id, float gain, float pitch) { played.push_back({id, gain, pitch}); }
    // Returns whatever the test stored; SetUp puts it back to 0.5 so random choices are fixed
    // unless a test steers them.
    static float randf() { return next_random; }
    static void event(const GameEvent &e) { events.push_back(e); }
    static void rumble(SDL_Gamepad *pad, uint16_t low, uint16_t high, uint32_t ms)
    {
        rumbles.push_back({pad, low, high, ms});
    }
};

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HookRecorder::sent.clear();
        HookRecorder::played.clear();
        HookRecorder::events.clear();
        HookRecorder::rumbles.clear();
        HookRecorder::next_random = 0.5f;
        // The functions must appear in ClientHooks' field order: send, play, random, event,
        // rumble.
        client_hooks = ClientHooks{HookRecorder::send, HookRecorder::play, HookRecorder::randf, HookRecorder::event,
                                   HookRecorder::rumble};
        std::memset(input_history, 0, sizeof input_history);
        next_input_seq = 0;
        input_records_made = 0;
        std::memset(names, 0, sizeof names);
        std::memset(snapshots, 0, sizeof snapshots);
        // After this, my_slot is -1 and snapshot_count is 0, which the protocol tests rely on as
        // the untouched state.
        clear_slot_and_snapshot_state();
        render_clock = 0.0;
        predicted_me = PlayerState{};
        correction = Correction{0.0f, 0.0f};
        net_state = NET_CONNECTING;
        net_state_time = 0.0;
        now = 0.0;
        std::memset(player_name, 0, sizeof player_name);
    }
    // Without this, hooks would keep pointing at the recorder after the fixture ends.
    void TearDown() override { client_hooks = default_client_hooks(); }
};
