// Cost of one authoritative tick at full load: 16 live robots, every one
// charging its magnet, and all 32 scrap items in play.
#include <benchmark/benchmark.h>

#include <cmath>

#include "sim/sim.h"

namespace {

constexpr int REFRESH_TICKS = 60; // restart well before any charge could overheat (78 ticks)

// Spawns until no item slot is SCRAP_NONE, then sets the clock to 20 s with the matching, already
// shrinking radius.
World loaded_world()
{
    World w{};
    world_init(w, 4242u);
    while (true) {
        bool full = true;
        for (const ScrapItem &it : w.items) {
            full = full && it.state != SCRAP_NONE;
        }
        if (full) {
            break;
        }
        spawn_scrap(w);
    }
    w.round_time = 20.0f;
    w.arena_radius = arena_radius_for_time(w.round_time);
    for (int s = 0; s < MAX_PLAYERS; ++s) {
        PlayerState &p = w.players[s];
        // Sixteen robots evenly spaced on a ring of radius 6, each aimed at the centre.
        const float a = static_cast<float>(s) * (6.2831855f / MAX_PLAYERS);
        p.present = 1;
        p.alive = 1;
        p.slot = static_cast<uint8_t>(s);
        p.x = 6.0f * std::cos(a);
        p.y = 6.0f * std::sin(a);
        p.aim_x = -std::cos(a);
        p.aim_y = -std::sin(a);
        p.charging = 1;
        // A charge already under way, which REFRESH_TICKS then keeps short of overheating.
        p.charge_time = 0.1f;
        p.last_hitter = NO_PLAYER;
    }
    return w;
}

void BM_WorldStepAllCharging(benchmark::State &state)
{
    // The loaded world is kept to be copied back, so every timed tick runs under the same load.
    const World start = loaded_world();
    World w = start;
    InputRecord inputs[MAX_PLAYERS];
    for (int s = 0; s < MAX_PLAYERS; ++s) {
        // Stick directions 0.7 rad apart at magnitude 60, every one holding BUTTON_MAGNET.
        const float a = static_cast<float>(s) * 0.7f;
        inputs[s] = InputRecord{0, static_cast<int8_t>(60.0f * std::cos(a)), static_cast<int8_t>(60.0f * std::sin(a)),
                                BUTTON_MAGNET};
    }
    EventList events{};
    int tick = 0;
    for (auto _ : state) {
        // Every 60th iteration the world is restored and the counter restarts, so charges never
        // run long.
        if (++tick == REFRESH_TICKS) {
            w = start;
            tick = 0;
        }
        // Emptied each tick so the list never fills and events are never dropped.
        events.count = 0;
        world_step(w, inputs, &events);
        benchmark::DoNotOptimize(w);
        benchmark::DoNotOptimize(events);
    }
    // One item per iteration, so the rate reads as ticks per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorldStepAllCharging);

// A plain ongoing match from a fresh world, for comparison.
void BM_WorldStepIdleMatch(benchmark::State &state)
{
    // Fixed seed 7 and all slots present, with zero inputs every tick; this world is never reset.
    World w{};
    world_init(w, 7u);
    for (PlayerState &p : w.players) {
        p.present = 1;
    }
    InputRecord inputs[MAX_PLAYERS] = {};
    EventList events{};
    for (auto _ : state) {
        events.count = 0;
        world_step(w, inputs, &events);
        benchmark::DoNotOptimize(w);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorldStepIdleMatch);

} // namespace

BENCHMARK_MAIN();
