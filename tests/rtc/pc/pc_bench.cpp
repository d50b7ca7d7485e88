// Loopback figures for the peer connection: signalling to both channels open, and
// a fast-channel round trip beside a raw UDP round trip measured in the same run.
#include "rtc/rtc.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Pair {
    std::mutex mutex;
    std::condition_variable changed;
    int pcs[2] = {-1, -1};
    int opens = 0;
    int echoes = 0;
    int client_fast = -1;
};

Pair *pair_of(void *ptr) { return static_cast<Pair *>(ptr); }
int other(Pair *p, int pc) { return p->pcs[0] == pc ? p->pcs[1] : p->pcs[0]; }

void on_description(int pc, const char *sdp, const char *type, void *ptr)
{
    rtcSetRemoteDescription(other(pair_of(ptr), pc), sdp, type);
}
void on_candidate(int pc, const char *cand, const char *mid, void *ptr)
{
    rtcAddRemoteCandidate(other(pair_of(ptr), pc), cand, mid);
}
void on_open(int, void *ptr)
{
    std::lock_guard lock(pair_of(ptr)->mutex);
    pair_of(ptr)->opens++;
    pair_of(ptr)->changed.notify_all();
}
void on_message(int dc, const char *data, int size, void *ptr)
{
    Pair *p = pair_of(ptr);
    if (dc != p->client_fast) { // the host echoes
        rtcSendMessage(dc, data, size);
        return;
    }
    std::lock_guard lock(p->mutex);
    p->echoes++;
    p->changed.notify_all();
}
void watch(int dc, Pair *p)
{
    rtcSetUserPointer(dc, p);
    rtcSetMessageCallback(dc, on_message);
    rtcSetOpenCallback(dc, on_open);
}
void on_data_channel(int, int dc, void *ptr) { watch(dc, pair_of(ptr)); }

// Builds a connected pair; returns false when it did not open within 10 s.
bool connect(Pair &p)
{
    rtcConfiguration config{};
    config.bindAddress = "127.0.0.1";
    for (int &pc : p.pcs) {
        pc = rtcCreatePeerConnection(&config);
        rtcSetUserPointer(pc, &p);
        rtcSetLocalDescriptionCallback(pc, on_description);
        rtcSetLocalCandidateCallback(pc, on_candidate);
        rtcSetDataChannelCallback(pc, on_data_channel);
    }
    watch(rtcCreateDataChannel(p.pcs[0], "reliable"), &p);
    rtcDataChannelInit init{};
    init.reliability.unordered = true;
    init.reliability.unreliable = true;
    {
        std::lock_guard lock(p.mutex);
        p.client_fast = rtcCreateDataChannelEx(p.pcs[0], "fast", &init);
    }
    watch(p.client_fast, &p);
    std::unique_lock lock(p.mutex);
    return p.changed.wait_for(lock, std::chrono::seconds(10), [&] { return p.opens == 4; });
}

void BM_SignallingToBothChannelsOpen(benchmark::State &state)
{
    rtcInitLogger(RTC_LOG_ERROR, nullptr);
    for (auto _ : state) {
        Pair p;
        if (!connect(p))
            state.SkipWithError("did not open");
        state.PauseTiming();
        rtcCleanup();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SignallingToBothChannelsOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_FastChannelRoundTrip(benchmark::State &state)
{
    Pair p;
    if (!connect(p)) {
        state.SkipWithError("did not open");
        return;
    }
    for (auto _ : state) {
        std::unique_lock lock(p.mutex);
        int before = p.echoes;
        lock.unlock();
        rtcSendMessage(p.client_fast, "0123456789abcdef", 16);
        lock.lock();
        if (!p.changed.wait_for(lock, std::chrono::seconds(1), [&] { return p.echoes > before; }))
            state.SkipWithError("lost");
    }
    rtcCleanup();
}
BENCHMARK(BM_FastChannelRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawUdpRoundTrip(benchmark::State &state)
{
    int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(a, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    bind(b, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    sockaddr_in to_b{};
    socklen_t len = sizeof to_b;
    getsockname(b, reinterpret_cast<sockaddr *>(&to_b), &len);
    char buf[64];
    for (auto _ : state) {
        sendto(a, "0123456789abcdef", 16, 0, reinterpret_cast<sockaddr *>(&to_b), sizeof to_b);
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(b, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
        sendto(b, buf, size_t(n), 0, reinterpret_cast<sockaddr *>(&from), from_len);
        recv(a, buf, sizeof buf, 0);
    }
    close(a);
    close(b);
}
BENCHMARK(BM_RawUdpRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
