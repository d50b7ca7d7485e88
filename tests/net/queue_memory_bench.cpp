// Memory of the host's event queue through a load spike: several threads (as the
// library's callback threads) queue a burst of game-sized messages while nothing polls,
// then the owner drains it. Prints the process's resident size before, at the peak and
// after the drain, in KiB.
//   net_queue_memory_bench [--messages N] [--size BYTES]
#include "support/process_stats.h"
#include "fake_rtc.h"
#include "local_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using test_support::resident_kib;

constexpr int PUSH_THREADS = 4;

void burst(LocalContext &ctx, int slot, uint32_t generation, int messages, int size)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < PUSH_THREADS; ++t)
        threads.emplace_back([&, t] {
            const std::vector<uint8_t> bytes(static_cast<size_t>(size), static_cast<uint8_t>(t));
            for (int i = t; i < messages; i += PUSH_THREADS)
                ctx.push(NET_EVENT_MESSAGE, slot, generation, CHANNEL_FAST, bytes);
        });
    for (std::thread &t : threads)
        t.join();
}

// Drains without keeping anything, as a host loop that answers at once would.
size_t drain_counting(NetContext *ctx)
{
    size_t n = 0;
    NetMessage m;
    while (queue_poll(ctx, &m))
        ++n;
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    int messages = 200000;
    int size = 64;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--messages") == 0)
            messages = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--size") == 0)
            size = std::atoi(argv[i + 1]);
    }
    LocalContext ctx(true);
    const PeerRef ref = ctx.take(5);
    burst(ctx, 5, ref.generation, 1000, size); // warm up: threads, first ring
    drain_counting(ctx.get());
    const long before = resident_kib();
    for (int round = 0; round < rounds; ++round) {
        burst(ctx, 5, ref.generation, messages, size);
        const long peak = resident_kib();
        const size_t drained = drain_counting(ctx.get());
        std::printf("{\"round\":%d,\"messages\":%zu,\"size\":%d,\"rss_kib\":{\"before\":%ld,\"peak\":%ld,"
                    "\"after\":%ld},\"ring_capacity_after\":%d}\n",
                    round, drained, size, before, peak, resident_kib(), ctx->queue.capacity);
    }
    return 0;
}
