// Transport figures on loopback, in a network namespace of the run's own:
//  1. signaling to both channels open: ours (probe client -> echo host) beside
//     aiortc -> aiortc in the same run, as the reference;
//  2. round trips one at a time: the probe's reliable and fast channels beside a raw
//     UDP echo in the same run;
//  3. one echo host holding 64 peer connections at 30 messages a second each: the
//     CPU the host uses.
// Prints one line per figure. Not a test: it asserts nothing.
#include "support/process_stats.h"
#include "support/child_process.h"
#include "support/network_namespace.h"
#include "peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace interop;

namespace {

using test_support::cpu_seconds;

constexpr int SETUP_RUNS = 10;      // set-ups measured per pairing
constexpr int RTT_ROUNDS = 500;     // round trips per channel
constexpr int LOAD_PEERS = 64;      // a full host
constexpr int LOAD_RATE = 30;       // messages a second per peer: the tick rate
constexpr double LOAD_SECONDS = 10; // measured window of the load run
constexpr auto LOAD_LIMIT = std::chrono::seconds(120);

struct Summary {
    double min = 0, median = 0, p95 = 0, max = 0;
    size_t n = 0;
};

Summary summarise(std::vector<double> v)
{
    Summary s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.n = v.size();
    s.min = v.front();
    s.median = v[v.size() / 2];
    s.p95 = v[static_cast<size_t>(0.95 * static_cast<double>(v.size() - 1))];
    s.max = v.back();
    return s;
}

void print(const char *what, const Summary &s, const char *unit)
{
    std::printf("%-44s n=%-4zu min %8.3f  median %8.3f  p95 %8.3f  max %8.3f %s\n", what, s.n, s.min, s.median, s.p95,
                s.max, unit);
}

std::vector<double> setup_times(ClientKind client, HostKind host)
{
    std::vector<double> times;
    std::string error;
    std::optional<RunningHost> h = start_host(host, error);
    if (!h) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return times;
    }
    ClientOptions options;
    options.count = 0;
    options.timeout_s = 20;
    for (int i = 0; i < SETUP_RUNS; ++i) {
        const ClientOutcome out = run_client(client, h->url, options);
        if (std::optional<double> ms = json_number(out.report, {"setup_ms"}); ms && out.exit_code == 0)
            times.push_back(*ms);
    }
    return times;
}

// Round trips through a UDP echo thread: the floor under any data channel's figure.
std::vector<double> raw_udp_rtts(int rounds)
{
    std::vector<double> rtts;
    const int echo_fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int client_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(echo_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(echo_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        close(echo_fd);
        close(client_fd);
        return rtts;
    }
    timeval limit{1, 0}; // a lost datagram ends the run instead of hanging it
    setsockopt(client_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(echo_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::thread echo([&] {
        char buf[2048];
        for (int i = 0; i < rounds; ++i) {
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            const ssize_t n = recvfrom(echo_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
            if (n < 0)
                return;
            sendto(echo_fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), from_len);
        }
    });
    char msg[64] = {};
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point t0 = Clock::now();
        sendto(client_fd, msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        if (recv(client_fd, msg, sizeof msg, 0) < 0)
            break;
        rtts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    echo.join();
    close(echo_fd);
    close(client_fd);
    return rtts;
}

void host_load()
{
    std::string error;
    std::optional<RunningHost> host = start_host(HostKind::Ours, error);
    if (!host) {
        std::printf("load: %s\n", error.c_str());
        return;
    }
    std::unique_ptr<ChildProcess> clients =
        ChildProcess::start({INTEROP_LOAD_CLIENTS_PATH, "--url", host->url, "--peers", std::to_string(LOAD_PEERS),
                             "--rate", std::to_string(LOAD_RATE), "--seconds", std::to_string(LOAD_SECONDS)},
                            ErrorOutput::capture);
    if (!clients) {
        std::printf("load: cannot start the load clients\n");
        return;
    }
    clients->close_input();
    const Clock::time_point deadline = Clock::now() + LOAD_LIMIT;
    std::optional<std::string> line = clients->read_line(deadline);
    if (!line || line->rfind("open ", 0) != 0) {
        std::printf("load: the clients did not open: %s\n", clients->error_output().c_str());
        return;
    }
    // The window starts once every peer is open, so set-up work is not counted.
    const double host_cpu0 = cpu_seconds(host->process->pid());
    const double client_cpu0 = cpu_seconds(clients->pid());
    const Clock::time_point t0 = Clock::now();
    std::string report;
    while ((line = clients->read_line(deadline)))
        if (!line->empty() && line->front() == '{') {
            report = *line;
            break;
        }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double host_cpu = cpu_seconds(host->process->pid()) - host_cpu0;
    const double client_cpu = cpu_seconds(clients->pid()) - client_cpu0;
    clients->wait(deadline);
    std::printf("load: %s\n", report.c_str());
    std::printf("load: %s peers open; echo host CPU %.1f %% of one core (%.2f s in %.2f s); "
                "load clients CPU %.1f %%\n",
                line ? "all" : "not all", 100.0 * host_cpu / wall, host_cpu, wall, 100.0 * client_cpu / wall);
}

} // namespace

int main()
{
    const std::string reason = test_support::enter_fresh_network_namespace();
    if (!reason.empty()) {
        std::printf("no network namespace of our own (%s): nothing measured\n", reason.c_str());
        return 1;
    }
    const bool aiortc = unavailable(HostKind::Aiortc).empty();
    const bool ours = unavailable(HostKind::Ours).empty() && unavailable(ClientKind::Ours).empty();

    std::printf("== signaling to both channels open (ms)\n");
    if (ours)
        print("ours: probe client -> echo host", summarise(setup_times(ClientKind::Ours, HostKind::Ours)), "ms");
    if (aiortc)
        print("reference: aiortc -> aiortc", summarise(setup_times(ClientKind::Aiortc, HostKind::Aiortc)), "ms");
    if (ours && aiortc) {
        print("aiortc client -> our echo host", summarise(setup_times(ClientKind::Aiortc, HostKind::Ours)), "ms");
        print("our probe client -> aiortc host", summarise(setup_times(ClientKind::Ours, HostKind::Aiortc)), "ms");
    }

    std::printf("== round trips, one at a time, 64-byte messages (ms)\n");
    print("raw UDP echo thread", summarise(raw_udp_rtts(RTT_ROUNDS)), "ms");
    if (ours) {
        std::string error;
        std::optional<RunningHost> host = start_host(HostKind::Ours, error);
        ClientOptions options;
        options.count = RTT_ROUNDS;
        const ClientOutcome out = host ? run_client(ClientKind::Ours, host->url, options) : ClientOutcome{};
        std::printf("probe -> echo host: %s\n", out.report.c_str());
    }
    print("raw UDP echo thread (again, after)", summarise(raw_udp_rtts(RTT_ROUNDS)), "ms");

    std::printf("== one echo host, %d peers, %d messages/s each on \"fast\", %.0f s\n", LOAD_PEERS, LOAD_RATE,
                LOAD_SECONDS);
    if (ours)
        host_load();
    return 0;
}
