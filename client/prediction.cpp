/*
 * record_input stores each tick's input and steps predicted_me with it; reconcile_prediction
 * resets predicted_me to a host state and replays the stored inputs after the acknowledged one;
 * decay_correction fades the offset left by a reset. Replay counts pending inputs back from
 * next_input_seq, so record_input must advance it for every input made.
 */
#include "client/prediction.h"

#include <cmath>

#include "client/client_hooks.h"
#include "client/input_history.h"
#include "client/wire_format.h"
#include "sim/sim.h"

namespace {

constexpr float CORRECTION_DROP_SUM = 3.0f;    // |x| + |y| above this: jump instead of sliding
constexpr float CORRECTION_DECAY_RATE = 10.0f; // per second
constexpr float MAGNET_GAIN = 0.45f;
constexpr float MAGNET_PITCH_LOW = 0.95f;
constexpr float MAGNET_PITCH_HIGH = 1.05f;

} // namespace

PlayerState predicted_me = {};
uint8_t prediction_valid = 0;
Correction correction = {0.0f, 0.0f};

void record_input(const InputRecord &rec)
{
    // sample_input numbers rec with next_input_seq before this step, so the stored slot and the
    // count match.
    next_input_seq = static_cast<uint16_t>(next_input_seq + 1);
    input_history[rec.seq & INPUT_HISTORY_MASK] = rec;
    if (input_records_made < INPUT_MAX_ENTRIES) {
        input_records_made += 1;
    }
    if (!prediction_valid) {
        return; // kept for the first reconciliation to replay
    }
    const bool was_charging = predicted_me.charging != 0;
    predict_step(predicted_me, rec);
    // Only the start of a charge plays the sound, with pitch picked between 0.95 and 1.05.
    if (!was_charging && predicted_me.charging) {
        const float width = MAGNET_PITCH_HIGH - MAGNET_PITCH_LOW;
        client_hooks.play_sfx(SFX_MAGNET, MAGNET_GAIN, MAGNET_PITCH_LOW + client_hooks.randf() * width);
    }
}

void reconcile_prediction(const PlayerState &host_state, uint16_t ack)
{
    const float old_x = predicted_me.x;
    const float old_y = predicted_me.y;
    const bool was_alive = prediction_valid && predicted_me.alive;

    predicted_me = host_state;
    // Inputs after the acknowledged one; sequence numbers wrap, so the difference is
    // signed 16-bit. The history holds only the 128 newest.
    const int pending = static_cast<int16_t>(static_cast<uint16_t>(next_input_seq - static_cast<uint16_t>(ack + 1)));
    if (pending > 0) {
        const int replay = pending < INPUT_HISTORY_SIZE ? pending : INPUT_HISTORY_SIZE;
        uint16_t seq = static_cast<uint16_t>(next_input_seq - replay);
        for (int k = 0; k < replay; ++k, ++seq) {
            predict_step(predicted_me, input_by_seq(seq));
        }
    }

    if (was_alive && predicted_me.alive) {
        // Folding the jump into the correction keeps the drawn spot, predicted plus correction,
        // where it was.
        const float cx = correction.x + (old_x - predicted_me.x);
        const float cy = correction.y + (old_y - predicted_me.y);
        if (std::fabs(cx) + std::fabs(cy) > CORRECTION_DROP_SUM) {
            correction = Correction{0.0f, 0.0f};
        } else {
            correction = Correction{cx, cy};
        }
    }
    prediction_valid = 1;
}

void decay_correction(float dt)
{
    // At dt = 1/60 s, f is about 0.85.
    const float f = static_cast<float>(std::exp(static_cast<double>(-CORRECTION_DECAY_RATE * dt)));
    correction.x *= f;
    correction.y *= f;
}
