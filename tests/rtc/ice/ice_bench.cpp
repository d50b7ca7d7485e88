// How long two of our agents take to reach connected on loopback, the round trip of
// a datagram over a connected pair, and the STUN codec's cost per message.
#include "agent_peer.h"

#include "rtc/ice/stun.h"
#include "rtc/rtc.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace rtc::ice {
namespace {

using namespace std::chrono_literals;
using testing::AgentPeer;

AgentConfig loopback(bool mux)
{
    AgentConfig config;
    config.bind_address = "127.0.0.1";
    config.udp_mux = mux;
    // A single free port with begin equal to end makes the muxed agent use exactly that shared
    // port.
    if (mux) {
        config.port_begin = testing::free_udp_port();
        config.port_end = config.port_begin;
    }
    return config;
}

// From gather() on both sides, candidates trickled, until both report connected.
void connect_time(benchmark::State &state, bool mux)
{
    // Only agent a may use the shared port, and b always has its own socket. Both are built fresh
    // in every iteration.
    for (auto _ : state) {
        AgentPeer a(loopback(mux));
        AgentPeer b(loopback(false));
        a.agent->set_controlling(true);
        testing::exchange_credentials(a, b);
        a.trickle_to(b);
        b.trickle_to(a);
        // The clock starts after credentials and trickling are set up, so only gathering and the
        // checks are timed.
        auto start = std::chrono::steady_clock::now();
        a.agent->gather();
        b.agent->gather();
        bool ok = a.wait_state(AgentState::Connected, 10000ms) && b.wait_state(AgentState::Connected, 10000ms);
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (!ok) {
            state.SkipWithError("agents did not connect");
            // One failed connection ends the whole run instead of timing the remaining iterations.
            break;
        }
        // Manual time excludes building and destroying the two peers from each iteration.
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}

void BM_ConnectLoopback(benchmark::State &state)
{
    connect_time(state, false);
}
void BM_ConnectLoopbackMuxed(benchmark::State &state)
{
    connect_time(state, true);
}
BENCHMARK(BM_ConnectLoopback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ConnectLoopbackMuxed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// One 1200-byte datagram there and back over a connected pair.
void BM_RoundTrip(benchmark::State &state)
{
    AgentPeer a(loopback(false));
    AgentPeer b(loopback(false));
    testing::start_pair(a, b);
    if (!a.wait_state(AgentState::Connected, 10000ms) || !b.wait_state(AgentState::Connected, 10000ms)) {
        state.SkipWithError("agents did not connect");
        return;
    }
    // The first byte, 0x17, is 23, the same value the other tests use so that the receiving agent
    // hands the datagram over.
    std::vector<uint8_t> payload(1200, 0x17);
    // Each side receives exactly one datagram per iteration, so one running count serves both
    // waits: in the third iteration both wait for at least 3.
    size_t expected = 0;
    for (auto _ : state) {
        ++expected;
        a.agent->send(payload.data(), payload.size());
        // The wait result is not checked, so a lost datagram costs up to 1000 ms in that iteration
        // instead of failing it.
        b.wait([&](const AgentPeer &p) { return p.received_.size() >= expected; }, 1000ms);
        b.agent->send(payload.data(), payload.size());
        a.wait([&](const AgentPeer &p) { return p.received_.size() >= expected; }, 1000ms);
    }
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond);

void BM_EncodeCheck(benchmark::State &state)
{
    StunMessage check;
    check.username = "abcdefgh:ijklmnop";
    check.priority = 1853824767;
    check.ice_controlling = 0x0123456789abcdefull;
    check.use_candidate = true;
    for (auto _ : state) {
        // A fresh transaction id per message, drawn inside the timed loop.
        check.transaction_id = random_transaction_id();
        benchmark::DoNotOptimize(stun_encode(check, "a-password-of-24-chars!!", true));
    }
}
BENCHMARK(BM_EncodeCheck);

void BM_ParseAndVerifyCheck(benchmark::State &state)
{
    StunMessage check;
    check.transaction_id = random_transaction_id();
    check.username = "abcdefgh:ijklmnop";
    check.priority = 1853824767;
    check.ice_controlled = 42;
    // Encoded once outside the loop, so each iteration times only parsing and the integrity check.
    auto bytes = stun_encode(check, "a-password-of-24-chars!!", true);
    for (auto _ : state) {
        StunMessage parsed;
        // && skips the integrity check whenever parsing fails.
        bool ok = stun_parse(bytes.data(), bytes.size(), parsed) &&
                  stun_check_integrity(bytes.data(), bytes.size(), parsed, "a-password-of-24-chars!!");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_ParseAndVerifyCheck);

} // namespace
} // namespace rtc::ice

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after every benchmark has finished, before the process exits.
    rtcCleanup(); // joins the library's loop thread
    return 0;
}
