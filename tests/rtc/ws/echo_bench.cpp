// Echo round trips over loopback: our client sends one message, our server echoes
// it, the client's message callback wakes the sender. One message in flight, so the
// time per iteration is the round-trip latency through both I/O loops and dispatch.
#include "rtc/rtc.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

struct Echo {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    long replies = 0;
};
Echo echo;

void on_open(int, void *)
{
    std::lock_guard lock(echo.mutex);
    echo.open = true;
    echo.changed.notify_all();
}
void on_reply(int, const char *, int, void *)
{
    std::lock_guard lock(echo.mutex);
    ++echo.replies;
    echo.changed.notify_all();
}

void BM_EchoRoundTrip(benchmark::State &state)
{
    rtcWsServerConfiguration config{};
    int server = rtcCreateWebSocketServer(&config, [](int, int ws, void *) {
        rtcSetMessageCallback(ws, [](int id, const char *data, int size, void *) { rtcSendMessage(id, data, size); });
    });
    std::string url = "ws://127.0.0.1:" + std::to_string(rtcGetWebSocketServerPort(server)) + "/";
    echo.open = false;
    echo.replies = 0;
    int ws = rtcCreateWebSocket(url.c_str());
    rtcSetOpenCallback(ws, on_open);
    rtcSetMessageCallback(ws, on_reply);
    {
        std::unique_lock lock(echo.mutex);
        if (!echo.changed.wait_for(lock, std::chrono::seconds(10), [] { return echo.open; })) {
            state.SkipWithError("no connection");
            rtcCleanup();
            return;
        }
    }
    std::string payload(static_cast<size_t>(state.range(0)), 'z');
    long expected = 0;
    for (auto _ : state) {
        rtcSendMessage(ws, payload.data(), static_cast<int>(payload.size()));
        ++expected;
        std::unique_lock lock(echo.mutex);
        if (!echo.changed.wait_for(lock, std::chrono::seconds(10), [&] { return echo.replies >= expected; })) {
            state.SkipWithError("echo lost");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
    rtcCleanup();
}
BENCHMARK(BM_EchoRoundTrip)->Arg(16)->Arg(1024)->Arg(64 * 1024)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
