// Fuzzes the client's whole receive path: dispatch by first byte, welcome, names, events
// and their reactions, storing snapshots, reconciling the prediction, then building the
// displayed snapshot and drawing the whole frame into a capture.
// State carries over between inputs, so the ring fills and the prediction gets exercised.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/client_hooks.h"
#include "client/client_protocol.h"
#include "client/client_state.h"
#include "client/draw_sink.h"
#include "client/effects.h"
#include "client/input_history.h"
#include "client/interpolation.h"
#include "client/prediction.h"
#include "client/reactions.h"
#include "client/render_frame.h"
#include "client/snapshots.h"

static void require(bool ok)
{
    if (!ok)
        std::abort();
}

static void silent(SfxId, float, float) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    client_hooks.play_sfx = silent;
    client_hooks.game_event = handle_game_event;
    if (!sink_capturing())
        sink_capture_begin(1280, 720);
    std::unique_ptr<uint8_t[]> msg(new uint8_t[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy(msg.get(), data, size);

    // Keep inputs flowing so that reconciliation has something to replay.
    record_input(InputRecord{next_input_seq, static_cast<int8_t>(size), static_cast<int8_t>(size >> 8),
                             static_cast<uint8_t>(size & 1)});
    handle_host_message(msg.get(), static_cast<int32_t>(size));

    require(my_slot >= -1 && my_slot < 16);
    if (snapshot_count > 0) {
        const Snapshot shown = interpolate_snapshots();
        for (uint8_t state : shown.item_state)
            require(state <= 3);
    }
    sink_capture_reset();
    render_frame(decay_effects(1.0f / 60.0f));
    return 0;
}
