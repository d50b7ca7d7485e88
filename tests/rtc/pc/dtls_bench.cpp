// The crypto part of a connection's set-up, without threads or sockets: making a
// certificate, and one DTLS handshake between two endpoints in memory.
#include "rtc/pc/certificate.h"
#include "rtc/pc/dtls_transport.h"

#include <benchmark/benchmark.h>

#include <deque>

namespace {

using namespace rtc::pc;
using Datagram = std::vector<uint8_t>;

void BM_MakeCertificate(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(make_certificate());
}
BENCHMARK(BM_MakeCertificate)->Unit(benchmark::kMillisecond);

void BM_DtlsHandshake(benchmark::State &state)
{
    // Both certificates are made once, outside the timed loop, so only the handshake is measured.
    const auto client_cert = make_certificate();
    const auto server_cert = make_certificate();
    for (auto _ : state) {
        std::deque<std::pair<bool, Datagram>> wire; // (to the client?, bytes)
        int connected = 0;
        auto endpoint = [&](bool is_client) {
            DtlsCallbacks cb;
            // A datagram sent by the client is queued with false (for the server), and one sent by
            // the server with true.
            cb.send_datagram = [&wire, is_client](const uint8_t *data, size_t size) {
                wire.emplace_back(!is_client, Datagram(data, data + size));
            };
            cb.on_connected = [&connected] { ++connected; };
            return std::make_unique<DtlsTransport>(is_client, is_client ? client_cert : server_cert,
                                                   (is_client ? server_cert : client_cert)->fingerprint, cb);
        };
        auto client = endpoint(true);
        auto server = endpoint(false);
        // Every call gets the same time point and handle_timeout is never called, so no
        // retransmission timers fire; the in-memory queue drops nothing.
        const Clock::time_point now = Clock::now();
        server->start(now);
        client->start(now);
        // The loop stops once both sides connect, or when the queue empties first, which is
        // reported as an error.
        while (!wire.empty() && connected < 2) {
            auto [to_client, d] = std::move(wire.front());
            wire.pop_front();
            (to_client ? client : server)->handle_datagram(d.data(), d.size(), now);
        }
        if (connected < 2)
            state.SkipWithError("the handshake did not complete");
    }
}
BENCHMARK(BM_DtlsHandshake)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
