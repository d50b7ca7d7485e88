// Benchmark (not a test): one zarvolt-host with sixteen bot clients playing for ten
// seconds. Prints the host's CPU time per tick, its CPU as a share of one core (all its
// threads: the match and the transport), the message bytes each client received a
// second, and the host's resident memory.
//   host_bench [--seconds S] [--clients N]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/process_stats.h"
#include "client/protocol_client.h"
#include "host/host_log.h"
#include "host/match.h"
#include "tests/host/bot_lines.h"
#include "support/child_lines.h"

using namespace host_test;

namespace {

using test_support::cpu_seconds;
using test_support::status_kib;

// Longer than the tests' waits: the host and every client start at the same time.
constexpr auto START_WAIT = std::chrono::seconds(120);

// Accepts every send and adds up its length; kicks do nothing.
class NullIo : public MatchIo {
public:
    bool send(int32_t, NetChannel, const uint8_t *, size_t len) override
    {
        bytes += len;
        return true;
    }
    void kick(int32_t) override {}
    size_t bytes = 0;
};

// The match's own share of a tick, without the transport: inputs, world step, encoding.
double match_step_microseconds(int players)
{
    // The result is the mean over this many steps.
    constexpr int STEPS = 3000;
    // Log output is turned off so its writes are not timed, and back on at the end.
    host_log_silence(true);
    auto match = std::make_unique<Match>();
    match_init(*match, 1);
    NullIo io;
    const HostClock::time_point now = HostClock::now();
    // Each peer is opened and then sends a hello, taking a player slot; every event uses the same
    // `now`, since no hello deadline is exercised.
    for (int32_t peer = 0; peer < players; ++peer) {
        uint8_t hello[HELLO_MSG_SIZE];
        encode_hello("bench", hello);
        match_handle(*match, {NET_EVENT_OPEN, peer, 0, 0, nullptr}, now, io);
        match_handle(*match, {NET_EVENT_MESSAGE, peer, 0, static_cast<int32_t>(sizeof hello), hello}, now, io);
    }
    // The clock starts after the joins, so only input handling and match_step are timed.
    const Clock::time_point start = Clock::now();
    for (int step = 0; step < STEPS; ++step) {
        for (int32_t peer = 0; peer < players; ++peer) {
            // move_x spreads the peers: peer 0 gets -120, peer 15 gets 16*15-120 = 120. The magnet
            // button toggles every 10+peer steps, so peer 0 holds it for steps 10 to 19, 30 to 39
            // and so on.
            const InputRecord rec{static_cast<uint16_t>(step), static_cast<int8_t>(peer * 16 - 120), 60,
                                  static_cast<uint8_t>((step / (10 + peer)) % 2)};
            uint8_t input[INPUT_MSG_MAX_SIZE];
            const size_t len = encode_input(&rec, 1, input, sizeof input);
            match_handle(*match, {NET_EVENT_MESSAGE, peer, 1, static_cast<int32_t>(len), input}, now, io);
        }
        match_step(*match, io);
    }
    // Total elapsed microseconds divided by STEPS: for example 30000 us over 3000 steps is 10 us a
    // step.
    const double per_step = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / STEPS;
    host_log_silence(false);
    return per_step;
}

// The tick of the newest snapshot the bot printed, 0 before it has printed any.
uint32_t newest_tick(const ChildLines &bot)
{
    const std::vector<SnapLine> snaps = snaps_of(bot);
    return snaps.empty() ? 0 : snaps.back().tick;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 10;
    int clients = 16;
    // Options are read in pairs and need a value after them; an unknown name is skipped along with
    // its value. atof and atoi give 0 for text that is not a number.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--clients") == 0)
            clients = std::atoi(argv[i + 1]);
    }

    // Measured before the host process is started, so no child competes for the CPU.
    const double step_us = match_step_microseconds(clients);

    ChildLines host({ZARVOLT_HOST_PATH, "--port", "0", "--ice-port", "0", "--seed", "1"});
    std::string url;
    pump_until({&host}, Clock::now() + START_WAIT, [&] {
        for (const std::string &line : host.lines()) {
            if (const uint16_t port = listening_port_of(line))
                url = "ws://127.0.0.1:" + std::to_string(port) + "/ws";
        }
        return !url.empty();
    });
    if (url.empty()) {
        std::fprintf(stderr, "host_bench: the host did not start\n");
        return 1;
    }

    std::vector<std::unique_ptr<ChildLines>> bots;
    std::vector<ChildLines *> all = {&host};
    for (int k = 0; k < clients; ++k) {
        // Clients face evenly spread directions at full stick: with 16 clients, k = 0 moves
        // "127,0" and k = 4 (a quarter turn) moves "0,127".
        const double angle = k * 2 * M_PI / clients;
        const std::string move = std::to_string(std::lround(std::cos(angle) * 127)) + "," +
                                 std::to_string(std::lround(std::sin(angle) * 127));
        std::vector<std::string> args = {BOT_PATH, "--url", url, "--name", "bench" + std::to_string(k), "--move", move};
        // Odd clients pulse every 10+k ticks, so client 1 every 11 and client 3 every 13.
        if (k % 2 == 1) { // half of them pulse their magnets: blasts, latches, events
            args.push_back("--magnet-every");
            args.push_back(std::to_string(10 + k));
        }
        bots.push_back(std::make_unique<ChildLines>(args));
        all.push_back(bots.back().get());
    }
    const bool joined = pump_until(all, Clock::now() + START_WAIT, [&] {
        return std::all_of(bots.begin(), bots.end(), [](const auto &b) { return welcome_of(*b).has_value(); });
    });
    if (!joined) {
        std::fprintf(stderr, "host_bench: not every client joined\n");
        return 1;
    }
    // A second of play first, so that set-up work is not counted.
    pump_until(all, Clock::now() + std::chrono::seconds(1), [] { return false; });

    const Clock::time_point start = Clock::now();
    const double cpu_start = cpu_seconds(host.pid());
    // Bot 0's ticks stand for the host's, so the tick count comes from its snapshots.
    const uint32_t tick_start = newest_tick(*bots[0]);
    pump_until(all, start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
               [] { return false; });
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_seconds(host.pid()) - cpu_start;
    const uint32_t ticks = newest_tick(*bots[0]) - tick_start;
    // VmRSS is the current resident memory and VmHWM its peak, both as the process status file
    // reports them in KiB.
    const long rss = status_kib(host.pid(), "VmRSS:");
    const long peak = status_kib(host.pid(), "VmHWM:");

    // The minimum starts huge so that the first valid rate replaces it.
    double bytes_per_second_sum = 0, bytes_per_second_min = 1e30, bytes_per_second_max = 0;
    for (auto &bot : bots) {
        // Each bot is stopped first so that it writes its "done" line; a bot without one, or with
        // no positive session length, is skipped. For example bytes=600000 seconds=12 gives 50000
        // bytes a second.
        bot->stop(SIGTERM, Clock::now() + std::chrono::seconds(30));
        long long bytes = 0;
        double session = 0;
        const std::vector<std::string> done = bot->lines_of("done");
        const char *figures = done.empty() ? nullptr : std::strstr(done[0].c_str(), "bytes=");
        if (!figures || std::sscanf(figures, "bytes=%lld seconds=%lf", &bytes, &session) != 2 || session <= 0)
            continue;
        const double rate = static_cast<double>(bytes) / session;
        bytes_per_second_sum += rate;
        bytes_per_second_min = std::min(bytes_per_second_min, rate);
        bytes_per_second_max = std::max(bytes_per_second_max, rate);
    }
    host.stop(SIGTERM, Clock::now() + std::chrono::seconds(30));

    std::printf("host_bench: %d clients, %.1f s measured, %u ticks (%.1f a second)\n", clients, wall, ticks,
                ticks / wall);
    // Zero ticks print 0 rather than dividing by zero; 3 s of CPU over 300 ticks would print 10
    // ms.
    std::printf("  host CPU per tick:        %.3f ms (all threads)\n", ticks ? cpu * 1000 / ticks : 0.0);
    std::printf("  the match alone, measured apart: %.1f us a tick (inputs, world step, encoding; no transport)\n",
                step_us);
    // Counts every host thread, so the share can pass 100 %.
    std::printf("  host CPU, share of a core: %.1f %%\n", cpu * 100 / wall);
    std::printf("  bytes a second to each client: mean %.0f, min %.0f, max %.0f (message bytes)\n",
                bytes_per_second_sum / clients, bytes_per_second_min, bytes_per_second_max);
    std::printf("  host RSS: %ld KiB (peak %ld KiB)\n", rss, peak);
    return 0;
}
