// Per-message and per-frame costs of the client's snapshot handling, and of the host's
// snapshot encoding, at the largest match: 16 robots and 32 items.
#include <benchmark/benchmark.h>

#include <cstring>

#include "client/client_hooks.h"
#include "client/client_state.h"
#include "client/input_history.h"
#include "client/interpolation.h"
#include "client/prediction.h"
#include "client/protocol_host.h"
#include "client/snapshots.h"
#include "sim/sim.h"

namespace {

World full_world()
{
    World world;
    world_init(world, 99);
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        world.players[slot].present = 1;
        spawn_player(world, slot);
    }
    for (int k = 0; k < MAX_SCRAP; ++k)
        world.items[k].state = SCRAP_FREE;
    return world;
}

void silent(SfxId, float, float) {}

void set_tick(uint8_t *msg, uint32_t tick)
{
    for (int i = 0; i < 4; ++i)
        msg[1 + i] = static_cast<uint8_t>(tick >> (8 * i));
}

void start_client()
{
    client_hooks.play_sfx = silent;
    clear_slot_and_snapshot_state();
    my_slot = 3;
    next_input_seq = 0;
}

} // namespace

static void BM_EncodeSnapshotFullMatch(benchmark::State &state)
{
    const World world = full_world();
    uint8_t msg[SNAPSHOT_MSG_MAX_SIZE];
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_snapshot(world, 7, msg, sizeof msg));
    }
}
BENCHMARK(BM_EncodeSnapshotFullMatch);

// Decode, store, pull the clock and reconcile with `replayed` pending inputs.
static void BM_ReadSnapshotAndReplay(benchmark::State &state)
{
    const int replayed = static_cast<int>(state.range(0));
    start_client();
    for (int k = 0; k < 200; ++k)
        record_input(InputRecord{next_input_seq, 90, -40, static_cast<uint8_t>(k & 1)});
    uint8_t msg[SNAPSHOT_MSG_MAX_SIZE];
    const size_t len =
        encode_snapshot(full_world(), static_cast<uint16_t>(next_input_seq - 1 - replayed), msg, sizeof msg);
    uint32_t tick = 1;
    for (auto _ : state) {
        set_tick(msg, tick++);
        MsgReader reader = msg_reader_after_type(msg, len);
        read_snapshot(reader);
    }
}
BENCHMARK(BM_ReadSnapshotAndReplay)->Arg(0)->Arg(6)->Arg(128);

// One frame's displayed snapshot with a full ring, the displayed time at the oldest pair so
// that every pair is searched.
static void BM_InterpolateFullRing(benchmark::State &state)
{
    start_client();
    uint8_t msg[SNAPSHOT_MSG_MAX_SIZE];
    const size_t len = encode_snapshot(full_world(), 0, msg, sizeof msg);
    for (uint32_t tick = 100; tick < 100 + SNAPSHOT_RING_SIZE; ++tick) {
        set_tick(msg, tick);
        MsgReader reader = msg_reader_after_type(msg, len);
        read_snapshot(reader);
    }
    render_clock = 100.5 + 3.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(interpolate_snapshots());
    }
}
BENCHMARK(BM_InterpolateFullRing);

BENCHMARK_MAIN();
