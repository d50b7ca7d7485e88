// One echo host holding 64 peer connections, each sending on "fast" at the tick rate
// and getting every message back: the host's CPU share and memory once all are open.
// The host drains its queue once a tick, as the game's host does, so its own polling
// is not what is measured.
#include "bench.h"
#include "peers.h"
#include "support/process_stats.h"

#include <cstdio>

namespace bench {

namespace {

using namespace interop;
using test_support::cpu_seconds;
using test_support::status_kib;

constexpr int LOAD_PEERS = 64;      // a full host
constexpr int LOAD_RATE = 30;       // messages a second each way: the tick rate
constexpr int HOST_TICK_MS = 33;    // the host drains its queue once a tick
constexpr double LOAD_SECONDS = 15; // measured window
constexpr auto LOAD_LIMIT = std::chrono::seconds(120);

} // namespace

void host_section(Rows &rows)
{
    std::string error;
    std::optional<RunningHost> host = start_host(HostKind::Ours, error, {"--tick-ms", std::to_string(HOST_TICK_MS)});
    if (!host) {
        std::printf("host: %s\n", error.c_str());
        return;
    }
    std::unique_ptr<ChildProcess> clients =
        ChildProcess::start({INTEROP_LOAD_CLIENTS_PATH, "--url", host->url, "--peers", std::to_string(LOAD_PEERS),
                             "--rate", std::to_string(LOAD_RATE), "--seconds", std::to_string(LOAD_SECONDS)},
                            ErrorOutput::capture);
    if (!clients) {
        std::printf("host: cannot start the load clients\n");
        return;
    }
    clients->close_input();
    const Clock::time_point deadline = Clock::now() + LOAD_LIMIT;
    std::optional<std::string> line = clients->read_line(deadline);
    if (!line || *line != "open " + std::to_string(LOAD_PEERS)) {
        std::printf("host: not every peer opened (%s): %s\n", line ? line->c_str() : "nothing",
                    clients->error_output().c_str());
        return;
    }
    // The window starts once every peer is open, so set-up work is not counted.
    const double host_cpu0 = cpu_seconds(host->process->pid());
    const Clock::time_point t0 = Clock::now();
    std::string report;
    while ((line = clients->read_line(deadline)))
        if (!line->empty() && line->front() == '{') {
            report = *line;
            break;
        }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double share = 100.0 * (cpu_seconds(host->process->pid()) - host_cpu0) / wall;
    const double rss_mb = static_cast<double>(status_kib(host->process->pid(), "VmRSS:")) / 1024.0;
    const double peak_mb = static_cast<double>(status_kib(host->process->pid(), "VmHWM:")) / 1024.0;
    clients->wait(deadline);
    const std::string load = load_average();
    std::printf("== one echo host, %d peers, %d messages/s each way on \"fast\", %.0f s; load %s\n", LOAD_PEERS,
                LOAD_RATE, LOAD_SECONDS, load.c_str());
    std::printf("load clients: %s\n", report.c_str());
    std::printf("host CPU %.1f %% of one core over %.2f s; RSS %.1f MB, peak %.1f MB\n", share, wall, rss_mb, peak_mb);
    if (report.empty())
        return;
    rows.push_back({"host, 64 peers: CPU of one core", fixed(share, 1) + " %", "< 10 %", share < 10, load});
    rows.push_back({"host, 64 peers: RSS (peak)", fixed(rss_mb, 1) + " MB (" + fixed(peak_mb, 1) + ")", "< 32 MB",
                    peak_mb < 32, load});
}

} // namespace bench
