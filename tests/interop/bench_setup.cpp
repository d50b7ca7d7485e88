// Set-up: from the client's first signaling call to both data channels open, for
// every pairing, taking turns run by run so that each sees the same machine.
#include "bench.h"
#include "peers.h"

#include <cstdio>
#include <map>

namespace bench {

namespace {

using namespace interop;

constexpr int SETUP_RUNS = 12;   // turns; one set-up of each pairing a turn
constexpr int OURS_PER_TURN = 3; // ours -> ours, the figure with a goal: its median moved by 3 ms between runs of 12
constexpr int BROWSER_RUNS = 6;  // Chromium: a browser start each
constexpr double CLIENT_TIMEOUT_S = 20;

// One client and host combination: its run count (0 when its stack is unavailable), its set-ups
// per turn, the times of set-ups that succeeded and a count of those that did not.
struct Pairing {
    ClientKind client;
    HostKind host;
    const char *name;
    int runs;
    int per_turn; // set-ups a turn
    std::vector<double> ms;
    int failed = 0;
};

} // namespace

void setup_section(Rows &rows)
{
    // unavailable gives an empty string when the stack can be used. A missing aiortc or Chromium
    // only zeroes their pairings' runs, while missing fixtures of ours skip the whole section.
    const bool aiortc = unavailable(HostKind::Aiortc).empty();
    const bool chromium = unavailable(ClientKind::Chromium).empty();
    if (!unavailable(HostKind::Ours).empty() || !unavailable(ClientKind::Ours).empty()) {
        std::printf("set-up: our fixtures are not built: skipped\n");
        return;
    }
    // A host that fails to start stays an empty optional, and its pairings are skipped in every
    // run.
    std::map<HostKind, std::optional<RunningHost>> hosts;
    for (HostKind kind : {HostKind::Ours, HostKind::Aiortc}) {
        if (kind == HostKind::Aiortc && !aiortc)
            continue;
        std::string error;
        hosts[kind] = start_host(kind, error);
        if (!hosts[kind])
            std::printf("set-up: %s\n", error.c_str());
    }
    std::vector<Pairing> pairings = {
        {ClientKind::Ours, HostKind::Ours, "ours -> ours", SETUP_RUNS, OURS_PER_TURN, {}},
        {ClientKind::Aiortc, HostKind::Aiortc, "aiortc -> aiortc", aiortc ? SETUP_RUNS : 0, 1, {}},
        {ClientKind::Aiortc, HostKind::Ours, "aiortc -> ours", aiortc ? SETUP_RUNS : 0, 1, {}},
        {ClientKind::Chromium, HostKind::Ours, "chromium -> ours", chromium ? BROWSER_RUNS : 0, 1, {}},
        {ClientKind::Ours, HostKind::Aiortc, "ours -> aiortc", aiortc ? SETUP_RUNS : 0, 1, {}},
    };
    ClientOptions options;
    options.count = 0;
    options.timeout_s = CLIENT_TIMEOUT_S;
    // Runs interleave. In each turn, every pairing with runs left does its per_turn set-ups, so
    // ours -> ours gets 12 × 3 = 36 and chromium -> ours runs only in the first 6 turns.
    for (int run = 0; run < SETUP_RUNS; ++run)
        for (Pairing &p : pairings) {
            if (run >= p.runs || !hosts[p.host])
                continue;
            for (int i = 0; i < p.per_turn; ++i) {
                const ClientOutcome out = run_client(p.client, hosts[p.host]->url, options);
                const std::optional<double> ms = json_number(out.report, {"setup_ms"});
                // A set-up counts only when the report has setup_ms and the client exited with 0;
                // otherwise it adds to failed.
                if (ms && out.exit_code == 0)
                    p.ms.push_back(*ms);
                else
                    ++p.failed;
            }
        }

    const std::string load = load_average();
    std::printf("== set-up, signaling to both channels open (ms); load %s\n", load.c_str());
    std::map<std::string, Figures> median_of;
    for (const Pairing &p : pairings) {
        // runs is 0 only for an unavailable stack; a pairing whose host failed keeps its runs and
        // prints n=0.
        if (p.runs == 0) {
            std::printf("%-20s not available here\n", p.name);
            continue;
        }
        const Figures f = summarise(p.ms);
        median_of[p.name] = f;
        std::printf("%-20s n=%-3zu median %8.2f  p99 %8.2f ms  failed %d\n", p.name, f.n, f.median, f.p99, p.failed);
    }
    // ours -> ours always has runs, so it is always in the map; its n is 0 when every set-up
    // failed, hence n > 0 in the goal.
    const Figures ours = median_of["ours -> ours"];
    rows.push_back({"set-up ours -> ours, median", fixed(ours.median, 1) + " ms", "< 10 ms",
                    ours.n > 0 && ours.median < 10, load});
    // count avoids creating an entry. For example, 6 ms over 30 ms gives 0.20, which meets the <=
    // 0.25x goal.
    if (median_of.count("aiortc -> aiortc") && median_of["aiortc -> aiortc"].n > 0 && ours.n > 0) {
        const double ratio = ours.median / median_of["aiortc -> aiortc"].median;
        rows.push_back({"set-up ours / aiortc <-> aiortc", fixed(ratio, 2) + "x", "<= 0.25x", ratio <= 0.25, load});
    }
    // Rows are added for every available pairing, even when its n is 0.
    for (const char *name : {"aiortc -> aiortc", "aiortc -> ours", "chromium -> ours", "ours -> aiortc"})
        if (median_of.count(name))
            rows.push_back({std::string("set-up ") + name + ", median", fixed(median_of[name].median, 1) + " ms", "",
                            false, load});
}

} // namespace bench
