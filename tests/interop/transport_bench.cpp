// The transport's cost on loopback, side by side in one run, in a network namespace
// of the run's own (run as root):
//   interop_transport_bench            the machine as it is
//   interop_transport_bench --loaded   beside one spinning process per core, started
//                                      and stopped by this program
//   ... --only setup|rtt|host          one section of the three below, for quick turns
// Built with the tests: cmake --build --preset default --target interop_transport_bench,
// then build/default/tests/interop/interop_transport_bench [--loaded]. A few minutes.
//  1. set-up, signaling to both channels open: ours <-> ours, aiortc <-> aiortc,
//     aiortc -> ours, Chromium -> ours (and ours -> aiortc), taking turns;
//  2. round trips, one at a time, with blocking waits on both sides: our "fast" and
//     "reliable" channels beside raw UDP, and beside UDP through an I/O thread and a
//     hand-off as ours goes (the floor of that design), taking turns;
//  3. one host with 64 peers at 30 messages a second each way: its CPU and memory.
// Each figure is printed with the load average; a Markdown table with the goals ends
// the run. Not a test: it asserts nothing.
#include "bench.h"
#include "busy_load.h"
#include "support/network_namespace.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    bool loaded = false;
    std::string only; // empty: every section
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        const std::string arg = argv[i];
        if (arg == "--loaded")
            loaded = true;
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else
            usage = true;
    }
    if (usage || (!only.empty() && only != "setup" && only != "rtt" && only != "host")) {
        std::fprintf(stderr, "usage: %s [--loaded] [--only setup|rtt|host]\n", argv[0]);
        return 2;
    }
    const std::string reason = test_support::enter_fresh_network_namespace();
    if (!reason.empty()) {
        std::printf("no network namespace of our own (%s): nothing measured\n", reason.c_str());
        return 1;
    }
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("transport benchmark, %s; %ld cores; load %s\n", loaded ? "loaded" : "machine as it is", cores,
                bench::load_average().c_str());
    std::unique_ptr<bench::BusyLoad> busy;
    if (loaded) {
        busy = std::make_unique<bench::BusyLoad>(static_cast<int>(cores));
        std::printf("%zu busy processes started\n", busy->running());
    }
    std::fflush(stdout);

    bench::Rows rows;
    if (only.empty() || only == "setup")
        bench::setup_section(rows);
    if (only.empty() || only == "rtt")
        bench::round_trip_section(rows);
    if (only.empty() || only == "host")
        bench::host_section(rows);
    busy.reset();
    bench::print_table(rows, std::string("transport, ") +
                                 (loaded ? "beside " + std::to_string(cores) + " busy processes" : "machine as it is"));
    return 0;
}
