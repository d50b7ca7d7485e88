// Round trips of 64-byte messages, one at a time, with blocking waits on both sides:
// our "fast" and "reliable" channels beside raw UDP, and beside UDP moved through
// threads and waits like ours, block by block in turn.
#include "bench.h"
#include "peers.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace bench {

namespace {

using namespace interop;

// Each client runs this many blocks, taking turns with the others, so changes in machine load fall
// on every channel alike.
constexpr int BLOCKS = 5;             // turns each
constexpr int ROUNDS_PER_BLOCK = 600; // round trips per channel in a turn
constexpr auto START_LIMIT = std::chrono::seconds(30);
constexpr auto BLOCK_LIMIT = std::chrono::seconds(120); // a block of lost "fast" echoes takes 600 x 0.2 s

// Per-channel times in ms gathered over all blocks, and the sum of the lost counts the client
// reported.
struct Samples {
    std::vector<double> ms;
    int lost = 0;
};

// Starts the rtt peer with args and skips output lines until one begins with expect, leaving that
// line in line. At the deadline or end of output it prints the peer's stderr and returns nullptr;
// the ChildProcess is then destroyed, which stops it.
std::unique_ptr<ChildProcess> start_peer(const std::vector<std::string> &args, const char *expect, std::string &line)
{
    std::vector<std::string> argv = {INTEROP_RTT_PEER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<ChildProcess> peer = ChildProcess::start(argv, ErrorOutput::capture);
    if (!peer)
        return nullptr;
    const Clock::time_point deadline = Clock::now() + START_LIMIT;
    while (std::optional<std::string> got = peer->read_line(deadline))
        if (got->rfind(expect, 0) == 0) {
            line = *got;
            return peer;
        }
    std::printf("round trips: %s %s did not start: %s\n", args[0].c_str(), expect, peer->error_output().c_str());
    return nullptr;
}

// Runs one block on a client; false when it failed or did not finish in time.
bool run_block(ChildProcess &client, std::map<std::string, Samples> &samples)
{
    // The client is told how many round trips to run. Each line back is "done", "failed" or
    // "channel lost ms ms ...". For example, "fast 2 0.081 0.079" adds 2 to fast's losses and two
    // samples.
    client.write_line(std::to_string(ROUNDS_PER_BLOCK));
    const Clock::time_point deadline = Clock::now() + BLOCK_LIMIT;
    while (std::optional<std::string> line = client.read_line(deadline)) {
        if (*line == "done")
            return true;
        if (*line == "failed")
            return false;
        std::istringstream fields(*line);
        std::string channel;
        int lost = 0;
        fields >> channel >> lost;
        // operator[] creates a channel's Samples the first time it is named.
        Samples &s = samples[channel];
        s.lost += lost;
        for (double ms; fields >> ms;)
            s.ms.push_back(ms);
    }
    // Reaching the deadline or the end of output without "done" counts as a failure.
    return false;
}

} // namespace

void round_trip_section(Rows &rows)
{
    std::string line;
    std::unique_ptr<ChildProcess> udp_echo = start_peer({"udp-echo"}, "listening ", line);
    // substr(10) drops the 10-character "listening " prefix, leaving the port.
    const std::string udp_port = udp_echo ? line.substr(10) : "";
    std::unique_ptr<ChildProcess> rtc_echo = start_peer({"rtc-echo"}, "listening ", line);
    const std::string url = rtc_echo ? "ws://127.0.0.1:" + line.substr(10) + "/" : "";
    std::unique_ptr<ChildProcess> loop_echo = start_peer({"udp-loop-echo"}, "listening ", line);
    const std::string loop_port = loop_echo ? line.substr(10) : "";
    // Each client starts only if its echo started, so a missing echo leaves a null client and the
    // section is skipped.
    std::unique_ptr<ChildProcess> udp = udp_echo ? start_peer({"udp-client", udp_port}, "ready", line) : nullptr;
    std::unique_ptr<ChildProcess> loop =
        loop_echo ? start_peer({"udp-loop-client", loop_port}, "ready", line) : nullptr;
    std::unique_ptr<ChildProcess> ours = rtc_echo ? start_peer({"rtc-client", url}, "ready", line) : nullptr;
    if (!udp || !loop || !ours) {
        std::printf("round trips: skipped\n");
        return;
    }
    std::map<std::string, Samples> samples;
    bool ok = true;
    for (int b = 0; b < BLOCKS && ok; ++b)
        ok = run_block(*udp, samples) && run_block(*loop, samples) && run_block(*ours, samples);
    if (!ok)
        std::printf("round trips: a client failed: %s%s%s\n", udp->error_output().c_str(), loop->error_output().c_str(),
                    ours->error_output().c_str());
    // All six pointers are non-null here, since each client was started only after its echo.
    for (ChildProcess *p : {udp.get(), loop.get(), ours.get(), udp_echo.get(), loop_echo.get(), rtc_echo.get()})
        p->stop();

    const std::string load = load_average();
    std::printf("== round trips, one at a time, 64-byte messages, blocking waits (ms); load %s\n", load.c_str());
    std::map<std::string, Figures> f;
    // A channel that never reported gets an empty entry here, which summarise turns into n=0.
    for (const char *channel : {"udp", "udp-loop", "fast", "reliable"}) {
        f[channel] = summarise(samples[channel].ms);
        std::printf("%-10s n=%-5zu median %7.4f  p99 %7.4f ms  lost %d\n", channel, f[channel].n, f[channel].median,
                    f[channel].p99, samples[channel].lost);
    }
    // Without UDP or fast samples there is no ratio, so no rows are added.
    if (f["udp"].n == 0 || f["fast"].n == 0)
        return;
    // For example, a fast median of 0.15 ms over a UDP median of 0.05 ms gives 3.0, which still
    // meets the <= 3x goal.
    const double ratio = f["fast"].median / f["udp"].median;
    rows.push_back({"round trip raw UDP, median / p99",
                    fixed(f["udp"].median, 3) + " / " + fixed(f["udp"].p99, 3) + " ms", "", false, load});
    if (f["udp-loop"].n > 0)
        rows.push_back(
            {"round trip UDP through our threads (no protocol), median",
             fixed(f["udp-loop"].median, 3) + " ms (" + fixed(f["udp-loop"].median / f["udp"].median, 1) + "x UDP)", "",
             false, load});
    rows.push_back({"round trip \"fast\", median", fixed(f["fast"].median, 3) + " ms (" + fixed(ratio, 1) + "x UDP)",
                    "<= 3x UDP", ratio <= 3, load});
    rows.push_back({"round trip \"fast\", p99", fixed(f["fast"].p99, 3) + " ms", "< 1 ms", f["fast"].p99 < 1, load});
    rows.push_back({"round trip \"reliable\", median / p99",
                    fixed(f["reliable"].median, 3) + " / " + fixed(f["reliable"].p99, 3) + " ms", "", false, load});
}

} // namespace bench
