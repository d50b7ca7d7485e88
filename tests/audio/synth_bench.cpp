// Start-up cost of synthesizing the effects, and the main thread's cost of one
// play on a running device.
#include "audio/audio.h"
#include "audio/audio_state.h"
#include "audio/synth.h"

#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <vector>

namespace {

// range(0) picks the effect. The buffer is allocated once outside the loop, so only synth_fill is
// timed, and throughput is counted in samples.
void BM_SynthesizeEffect(benchmark::State &state)
{
    const auto id = static_cast<SfxId>(state.range(0));
    std::vector<float> out(synth_sample_count(id));
    for (auto _ : state) {
        synth_fill(id, out.data(), static_cast<uint32_t>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(sfx_names[id]);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_SynthesizeEffect)->DenseRange(0, SFX_COUNT - 1)->Unit(benchmark::kMicrosecond);

// Times a full start-up synthesis of the bank, including each buffer's allocation. Each buffer is
// freed at once to keep memory flat across iterations.
void BM_SynthesizeAllSeven(benchmark::State &state)
{
    for (auto _ : state) {
        for (int i = 0; i < SFX_COUNT; ++i) {
            Sfx sfx{};
            synthesize_sfx(static_cast<SfxId>(i), sfx);
            benchmark::DoNotOptimize(sfx.buf);
            SDL_free(sfx.buf);
        }
    }
}
BENCHMARK(BM_SynthesizeAllSeven)->Unit(benchmark::kMillisecond);

// Every play after the sixteenth takes over the oldest voice.
void BM_PlaySfxOnDummyDevice(benchmark::State &state)
{
    // The driver hint must be set before SDL_Init reads it. If there is no device, the benchmark
    // is skipped rather than timing an idle module.
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    if (!SDL_Init(SDL_INIT_AUDIO) || !audio_init()) {
        state.SkipWithError("no dummy audio device");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        play_sfx(static_cast<SfxId>(i++ % SFX_COUNT), 0.8f, 1.1f);
    }
    audio_shutdown();
    SDL_Quit();
}
// A fixed 2000 iterations makes the pool wrap around many times, so most timed plays replace a
// busy voice.
BENCHMARK(BM_PlaySfxOnDummyDevice)->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

BENCHMARK_MAIN();
