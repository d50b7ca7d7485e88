/*
 * Stores decoded host snapshots in a 32-entry ring indexed by a running count, and keeps a render
 * clock in ticks. The clock advances with frame time and is pulled a tenth of the way towards each
 * newly stored tick. read_snapshot drops any tick not newer than the newest, so the ring stays in
 * tick order. Prediction is reconciled only when the local slot is present in the snapshot.
 */
#include "client/snapshots.h"

#include "client/client_state.h"
#include "client/prediction.h"
#include "client/protocol_client.h"

namespace {

constexpr double CLOCK_PULL_SHARE = 0.1; // of the gap to a new snapshot's tick
constexpr float TICKS_PER_SECOND = 30.0f;

const Snapshot &stored(int32_t k)
{
    return snapshots[k & SNAPSHOT_RING_MASK];
}

} // namespace

Snapshot snapshots[SNAPSHOT_RING_SIZE] = {};
int32_t snapshot_count = 0;
double render_clock = 0.0;
uint8_t render_clock_valid = 0;

const Snapshot *newest_snapshot()
{
    return snapshot_count >= 1 ? &stored(snapshot_count - 1) : nullptr;
}

const Snapshot *previous_snapshot()
{
    return snapshot_count >= 2 ? &stored(snapshot_count - 2) : nullptr;
}

void read_snapshot(MsgReader &reader)
{
    Snapshot s;
    uint16_t ack = 0;
    if (!decode_snapshot(reader, s, ack)) {
        return;
    }
    // Ticks wrap: compare by signed difference with the newest, so a repeated or
    // reordered older state is refused.
    if (snapshot_count > 0 && static_cast<int32_t>(s.tick - newest_snapshot()->tick) <= 0) {
        return;
    }
    snapshots[snapshot_count & SNAPSHOT_RING_MASK] = s;
    snapshot_count += 1;

    if (!render_clock_valid) {
        render_clock = s.tick;
        render_clock_valid = 1;
    } else {
        // Example: with the clock at 100.0 and a new tick of 110, it becomes 100 + 10 × 0.1 =
        // 101.0, so uneven arrival times move the clock only a little.
        render_clock = render_clock + (static_cast<double>(s.tick) - render_clock) * CLOCK_PULL_SHARE;
    }

    if (my_slot >= 0 && my_slot < MAX_PLAYERS && s.present[my_slot]) {
        reconcile_prediction(s.players[my_slot], ack);
    }
}

void advance_render_clock(float dt)
{
    if (render_clock_valid) {
        render_clock += static_cast<double>(TICKS_PER_SECOND * dt);
    }
}

void clear_slot_and_snapshot_state()
{
    my_slot = -1;
    render_clock_valid = 0;
    snapshot_count = 0;
    prediction_valid = 0;
}
