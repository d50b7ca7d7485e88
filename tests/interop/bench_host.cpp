// One echo host holding 64 peer connections, each sending on "fast" at the tick rate
// and getting every message back: the host's CPU share and memory once all are open.
// The host drains its queue once a tick, as the game's host does, so its own polling
// is not what is measured. Beside it, a raw UDP echo under the same traffic: the part
// of the share that is the machine's cost of a wake-up, a read and a send per message.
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

// The figures of one host process under the load of one run of the load clients.
struct HostFigures {
    bool ok = false;
    double share = 0; // percent of one core
    double wall = 0;
    double rss_mb = 0, peak_mb = 0;
    std::string report; // the load clients' JSON line
};

// Runs the load clients with `target` (their --url or --udp-port and its value) and
// measures `host` from the moment every peer is open until their report.
HostFigures measure_host(pid_t host, const std::vector<std::string> &target)
{
    HostFigures f;
    std::vector<std::string> argv = {INTEROP_LOAD_CLIENTS_PATH};
    argv.insert(argv.end(), target.begin(), target.end());
    for (const std::string &arg : {std::string("--peers"), std::to_string(LOAD_PEERS), std::string("--rate"),
                                   std::to_string(LOAD_RATE), std::string("--seconds"), std::to_string(LOAD_SECONDS)})
        argv.push_back(arg);
    std::unique_ptr<ChildProcess> clients = ChildProcess::start(argv, ErrorOutput::capture);
    if (!clients) {
        std::printf("host: cannot start the load clients\n");
        return f;
    }
    clients->close_input();
    const Clock::time_point deadline = Clock::now() + LOAD_LIMIT;
    std::optional<std::string> line = clients->read_line(deadline);
    if (!line || *line != "open " + std::to_string(LOAD_PEERS)) {
        std::printf("host: not every peer opened (%s): %s\n", line ? line->c_str() : "nothing",
                    clients->error_output().c_str());
        return f;
    }
    // The window starts once every peer is open, so set-up work is not counted.
    const double host_cpu0 = cpu_seconds(host);
    const Clock::time_point t0 = Clock::now();
    while ((line = clients->read_line(deadline)))
        if (!line->empty() && line->front() == '{') {
            f.report = *line;
            break;
        }
    f.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    f.share = 100.0 * (cpu_seconds(host) - host_cpu0) / f.wall;
    f.rss_mb = static_cast<double>(status_kib(host, "VmRSS:")) / 1024.0;
    f.peak_mb = static_cast<double>(status_kib(host, "VmHWM:")) / 1024.0;
    clients->wait(deadline);
    f.ok = !f.report.empty();
    return f;
}

// The floor under the host's share: a raw UDP echo (one thread, blocked in recvfrom)
// under the same traffic as plain datagrams.
void udp_floor(Rows &rows)
{
    std::unique_ptr<ChildProcess> echo = ChildProcess::start({INTEROP_RTT_PEER_PATH, "udp-echo"}, ErrorOutput::capture);
    std::optional<std::string> line;
    if (echo) {
        echo->close_input();
        line = echo->read_line(Clock::now() + std::chrono::seconds(10));
    }
    if (!line || line->rfind("listening ", 0) != 0) {
        std::printf("host: the raw UDP echo did not start\n");
        return;
    }
    const HostFigures f = measure_host(echo->pid(), {"--udp-port", line->substr(10)});
    const std::string load = load_average();
    std::printf("== raw UDP echo, the same traffic as plain datagrams; load %s\n", load.c_str());
    std::printf("load clients: %s\n", f.report.c_str());
    std::printf("raw UDP echo CPU %.1f %% of one core over %.2f s\n", f.share, f.wall);
    if (f.ok)
        rows.push_back({"host, 64 peers: raw UDP echo of the same traffic", fixed(f.share, 1) + " %", "", false, load});
}

} // namespace

void host_section(Rows &rows)
{
    std::string error;
    std::optional<RunningHost> host = start_host(HostKind::Ours, error, {"--tick-ms", std::to_string(HOST_TICK_MS)});
    if (!host) {
        std::printf("host: %s\n", error.c_str());
        return;
    }
    const HostFigures f = measure_host(host->process->pid(), {"--url", host->url});
    const std::string load = load_average();
    std::printf("== one echo host, %d peers, %d messages/s each way on \"fast\", %.0f s; load %s\n", LOAD_PEERS,
                LOAD_RATE, LOAD_SECONDS, load.c_str());
    std::printf("load clients: %s\n", f.report.c_str());
    std::printf("host CPU %.1f %% of one core over %.2f s; RSS %.1f MB, peak %.1f MB\n", f.share, f.wall, f.rss_mb,
                f.peak_mb);
    if (f.ok) {
        rows.push_back({"host, 64 peers: CPU of one core", fixed(f.share, 1) + " %", "< 10 %", f.share < 10, load});
        rows.push_back({"host, 64 peers: RSS (peak)", fixed(f.rss_mb, 1) + " MB (" + fixed(f.peak_mb, 1) + ")",
                        "< 32 MB", f.peak_mb < 32, load});
    }
    udp_floor(rows);
}

} // namespace bench
