// CPU time of one busy frame at 1280 x 720: 16 robots charging, 32 scrap items, 1024
// live particles, 16 shock rings and 24 floating texts, with the heads-up display.
// Once through SDL's software renderer (drawing code and rasterizer), once into the
// capture only (the drawing code alone). The step is 0, as in a hitstop, so every effect
// stays live from one iteration to the next while still being walked and drawn.
#include <benchmark/benchmark.h>

#include "client/draw_sink.h"
#include "frame_scene.h"

namespace {

void BM_BusyFrameSoftwareRenderer(benchmark::State &state)
{
    SDL_Surface *surface = SDL_CreateSurface(1280, 720, SDL_PIXELFORMAT_XRGB8888);
    SDL_Renderer *software = surface != nullptr ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (software == nullptr) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_SetRenderDrawBlendMode(software, SDL_BLENDMODE_BLEND);
    renderer = software;
    stage_match(SceneOptions{true});
    for (auto _ : state) {
        render_frame(0.0f);
        SDL_FlushRenderer(software);
    }
    renderer = nullptr;
    SDL_DestroyRenderer(software);
    SDL_DestroySurface(surface);
}
BENCHMARK(BM_BusyFrameSoftwareRenderer)->Unit(benchmark::kMillisecond);

void BM_BusyFrameCaptureOnly(benchmark::State &state)
{
    sink_capture_begin(1280, 720);
    stage_match(SceneOptions{true});
    for (auto _ : state) {
        sink_capture_reset();
        render_frame(0.0f);
        benchmark::DoNotOptimize(sink_capture().record_count);
    }
    state.counters["draws"] = double(sink_capture().record_count);
    state.counters["vertices"] = double(sink_capture().vertex_count);
    sink_capture_end();
}
BENCHMARK(BM_BusyFrameCaptureOnly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
