// Benchmark: the game client in a full match. A local host, bots filling the other slots,
// and the scripted client (software renderer, dummy video and sound) moving for a while.
// Prints frames a second, CPU per frame and the client's resident memory near the start
// and at the end. Not a test: it asserts nothing.
//   play_client_bench [--seconds S] [--bots N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/process_stats.h"
#include "support/child_process.h"

namespace {

using test_support::resident_kib;

using test_support::ChildProcess;
using test_support::Clock;
using test_support::ErrorOutput;
using namespace std::chrono_literals;

struct FrameSample {
    long frames = -1;
    double cpu = 0.0; // s
    double at = 0.0;  // s
};

} // namespace

int main(int argc, char **argv)
{
    int seconds = 60;
    int bots = 15; // with the client, all 16 slots
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--seconds") {
            seconds = std::atoi(argv[i + 1]);
        } else if (key == "--bots") {
            bots = std::atoi(argv[i + 1]);
        }
    }
    setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);

    auto host = ChildProcess::start({ZARVOLT_HOST, "--port", "0", "--ice-port", "0"}, ErrorOutput::capture);
    std::string url;
    while (host && url.empty()) {
        auto line = host->read_line(Clock::now() + 30s);
        if (!line) {
            break;
        }
        if (line->rfind("listening on ", 0) == 0) {
            url = line->substr(13);
        }
    }
    if (url.empty()) {
        std::fprintf(stderr, "bench: the host did not start\n");
        return 1;
    }

    // Bots whose chatter goes nowhere; stopped by their process ids.
    std::vector<std::unique_ptr<ChildProcess>> bot_processes;
    for (int b = 0; b < bots; ++b) {
        const std::string move = b % 2 ? "100,50" : "-60,110"; // move bytes, full tilt 127
        bot_processes.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{HOST_TEST_BOT, "--url", url, "--name", "bot" + std::to_string(b), "--move", move,
                                     "--magnet-every", std::to_string(40 + b), "--seconds", "0"},
            ErrorOutput::discard, test_support::Output::discard));
    }

    auto client = ChildProcess::start({SCRIPTED_CLIENT, "--server", url, "--name", "Bench", "--role", "mover",
                                       "--quit-after", std::to_string(seconds)},
                                      ErrorOutput::capture);
    FrameSample first, last;
    long rss_start = -1, rss_end = -1;
    bool welcomed = false;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds + 60);
    while (auto line = client->read_line(deadline)) {
        std::istringstream in(*line);
        std::string what;
        in >> what;
        if (what == "state") {
            int state = 0, slot = 0;
            in >> state >> slot;
            welcomed = welcomed || (state == 1 && slot >= 0);
        } else if (what == "frames") {
            FrameSample s;
            in >> s.frames >> s.cpu >> s.at;
            if (welcomed && first.frames < 0) {
                first = s;
                rss_start = resident_kib(client->pid());
            } else if (first.frames >= 0) {
                last = s;
                const long rss = resident_kib(client->pid());
                rss_end = rss > 0 ? rss : rss_end;
            }
        }
        // Drain the host's output so it never blocks on a full pipe.
        while (host->read_line(Clock::now() + 1ms)) {
        }
    }
    client->wait(Clock::now() + 10s);
    for (auto &bot : bot_processes) {
        bot->stop();
    }
    host->stop();

    if (first.frames < 0 || last.frames <= first.frames) {
        std::fprintf(stderr, "bench: the client never played (welcomed: %d)\n%s\n", welcomed,
                     client->error_output().c_str());
        return 1;
    }
    const long frames = last.frames - first.frames;
    const double cpu = last.cpu - first.cpu;
    const double span = last.at - first.at;
    std::printf("client with %d bots, %d s, software renderer\n", bots, seconds);
    std::printf("frames a second    %.1f (%ld frames in %.1f s)\n", static_cast<double>(frames) / span, frames, span);
    std::printf("CPU per frame      %.3f ms\n", 1000.0 * cpu / static_cast<double>(frames));
    std::printf("RSS start / end    %ld / %ld KiB\n", rss_start, rss_end);
    return 0;
}
