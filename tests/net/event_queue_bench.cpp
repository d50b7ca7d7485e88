// Cost of one queued message: push under the locks, then poll it out (with the
// generation check and the release of the previous message's bytes).
#include "fake_rtc.h"
#include "local_context.h"

#include <benchmark/benchmark.h>

namespace {

void push_then_poll(benchmark::State &state)
{
    LocalContext ctx(true);
    const PeerRef ref = ctx.take(3);
    const std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)), 0x5a);
    const int32_t batch = static_cast<int32_t>(state.range(1));
    NetMessage m;
    for (auto _ : state) {
        for (int32_t i = 0; i < batch; ++i)
            ctx.push(NET_EVENT_MESSAGE, 3, ref.generation, CHANNEL_FAST, bytes);
        for (int32_t i = 0; i < batch; ++i)
            benchmark::DoNotOptimize(queue_poll(ctx.get(), &m));
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

// Message sizes of an input (16 B) and a full snapshot (~1 KiB); one message a poll,
// and a frame's worth from 64 peers at once.
BENCHMARK(push_then_poll)->Args({16, 1})->Args({1024, 1})->Args({16, 64})->Args({1024, 64})->Args({16, 4096});

} // namespace

BENCHMARK_MAIN();
