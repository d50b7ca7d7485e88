// A real host and real clients on loopback, headless: the clients run the game client's
// own start-up and frame with scripted keys, and report what they see on standard output.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "sim/world.h"

namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::ErrorOutput;
using namespace std::chrono_literals;

// What one client has said so far.
struct ClientView {
    std::unique_ptr<ChildProcess> process;
    std::string name;
    int state = -1;
    int slot = -1;
    double failed_at = -1.0;                         // stamp of the failure now lasting, s
    double shortest_retry = 1e9;                     // least time from a failure to the next attempt, s
    int welcomes = 0;                                // changes to connected with a slot
    std::map<int, float> min_x, max_x, min_y, max_y; // robots seen, by slot
    std::set<std::vector<int>> events;               // kind, a, b
    std::vector<std::string> shots;
    bool window = false;

    float travel(int slot) const
    {
        if (!min_x.count(slot)) {
            return 0.0f;
        }
        return std::max(max_x.at(slot) - min_x.at(slot), max_y.at(slot) - min_y.at(slot));
    }
    bool saw_event(int kind) const
    {
        for (const auto &e : events) {
            if (e[0] == kind) {
                return true;
            }
        }
        return false;
    }

    void take(const std::string &line)
    {
        std::istringstream in(line);
        std::string what;
        in >> what;
        if (what == "state") {
            double at = 0.0;
            in >> state >> slot >> at;
            // A new attempt: connecting, or a fresh stamp while still failed.
            if (failed_at >= 0.0 && (state == 0 || (state == 2 && at != failed_at))) {
                shortest_retry = std::min(shortest_retry, at - failed_at);
            }
            failed_at = state == 2 ? at : -1.0;
            if (state == 1 && slot >= 0) {
                ++welcomes;
            }
        } else if (what == "robot") {
            int s = 0;
            float x = 0, y = 0;
            in >> s >> x >> y;
            if (!min_x.count(s)) {
                min_x[s] = max_x[s] = x;
                min_y[s] = max_y[s] = y;
            }
            min_x[s] = std::min(min_x[s], x), max_x[s] = std::max(max_x[s], x);
            min_y[s] = std::min(min_y[s], y), max_y[s] = std::max(max_y[s], y);
        } else if (what == "event") {
            int kind = 0, a = 0, b = 0;
            in >> kind >> a >> b;
            events.insert({kind, a, b});
        } else if (what == "shot") {
            in >> shots.emplace_back();
        } else if (what == "window") {
            int open = 0;
            in >> open;
            window = open == 1;
        }
    }
};

class PlayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Headless: SDL's dummy video driver with the software renderer, a dummy sound card.
        setenv("SDL_VIDEO_DRIVER", "dummy", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
        unsetenv("GAME_SERVER");
    }

    void TearDown() override
    {
        for (ClientView &c : clients) {
            if (c.process) {
                c.process->stop();
                if (HasFailure()) {
                    std::fprintf(stderr, "--- %s:\n%s\n", c.name.c_str(), c.process->error_output().c_str());
                }
            }
        }
        if (host) {
            host->stop();
            if (HasFailure()) {
                std::fprintf(stderr, "--- host:\n%s\n", host->error_output().c_str());
            }
        }
    }

    // Starts the host on `port` (0: a free one) and returns the port it listens on.
    int start_host(int port)
    {
        host = ChildProcess::start({ZARVOLT_HOST, "--port", std::to_string(port), "--ice-port", "0"},
                                   ErrorOutput::capture);
        if (!host) {
            return 0;
        }
        const auto deadline = Clock::now() + 30s;
        while (auto line = host->read_line(deadline)) {
            int listening = 0;
            if (std::sscanf(line->c_str(), "listening on ws://127.0.0.1:%d/ws", &listening) == 1) {
                return listening;
            }
        }
        return 0;
    }

    ClientView &start_client(const std::string &url, const std::string &name, const std::vector<std::string> &script)
    {
        std::vector<std::string> argv{SCRIPTED_CLIENT, "--server", url, "--name", name, "--quit-after", "240"};
        argv.insert(argv.end(), script.begin(), script.end());
        ClientView &view = clients.emplace_back();
        view.name = name;
        view.process = ChildProcess::start(argv, ErrorOutput::capture);
        return view;
    }

    // Reads what every program says until `done` holds or `limit` passes.
    template <typename Done>
    bool pump_until(Done done, std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            for (ClientView &c : clients) {
                while (auto line = c.process->read_line(Clock::now() + 20ms)) {
                    c.take(*line);
                }
            }
            if (host) {
                while (host->read_line(Clock::now() + 1ms)) {
                }
            }
        }
        return true;
    }

    std::unique_ptr<ChildProcess> host;
    std::deque<ClientView> clients; // stable addresses as more start
};

SDL_Surface *load_rgba(const std::string &path)
{
    SDL_Surface *loaded = SDL_LoadBMP(path.c_str());
    if (loaded == nullptr) {
        return nullptr;
    }
    SDL_Surface *rgba = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(loaded);
    return rgba;
}

uint32_t pixel(const SDL_Surface *s, int x, int y)
{
    return reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(s->pixels) + y * s->pitch)[x];
}

// A screenshot shows the match when it holds many colours: floor tiles, robots, text.
size_t colours_in(const std::string &path)
{
    SDL_Surface *rgba = load_rgba(path);
    if (rgba == nullptr) {
        return 0;
    }
    std::set<uint32_t> seen;
    for (int y = 0; y < rgba->h; ++y) {
        for (int x = 0; x < rgba->w; ++x) {
            seen.insert(pixel(rgba, x, y));
        }
    }
    SDL_DestroySurface(rgba);
    return seen.size();
}

// Width in pixels of what is drawn in the band just below the middle of the screen,
// where the status screen puts its line.
int status_line_width(const std::string &path)
{
    SDL_Surface *rgba = load_rgba(path);
    if (rgba == nullptr) {
        return 0;
    }
    int left = rgba->w, right = -1;
    for (int y = rgba->h / 2; y < rgba->h / 2 + 40; ++y) {
        const uint32_t background = pixel(rgba, 0, y);
        for (int x = 0; x < rgba->w; ++x) {
            if (pixel(rgba, x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    SDL_DestroySurface(rgba);
    return right < left ? 0 : right - left + 1;
}

TEST_F(PlayTest, TwoClientsPlayAndReconnectAfterTheHostRestarts)
{
    const int port = start_host(0);
    ASSERT_GT(port, 0) << "the host did not say where it listens";
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/ws";
    const std::string dir = ::testing::TempDir();
    ClientView &hunter = start_client(url, "Hunter", {"--role", "hunter", "--shot", dir + "zarvolt_hunter.bmp"});
    ClientView &mover = start_client(url, "Mover", {"--role", "mover", "--shot", dir + "zarvolt_mover.bmp"});
    ASSERT_TRUE(hunter.process && mover.process);

    ASSERT_TRUE(pump_until([&] { return hunter.welcomes > 0 && mover.welcomes > 0; }, 40s)) << "both welcomed";
    ASSERT_NE(hunter.slot, mover.slot);

    EXPECT_TRUE(pump_until([&] { return hunter.travel(mover.slot) > 1.0f && mover.travel(hunter.slot) > 1.0f; }, 30s))
        << "each sees the other's robot move";

    // The hunter chases the mover and blasts; both hear of the knock.
    const auto hit_by_hunter = [&](const ClientView &c) {
        return c.events.count({EVENT_HIT, hunter.slot, mover.slot}) > 0;
    };
    EXPECT_TRUE(pump_until([&] { return hit_by_hunter(hunter) && hit_by_hunter(mover); }, 60s))
        << "a blast knocks the mover and the hit reaches both";
    EXPECT_TRUE(hunter.saw_event(EVENT_BLAST) && mover.saw_event(EVENT_BLAST));

    ASSERT_TRUE(pump_until([&] { return !hunter.shots.empty() && !mover.shots.empty(); }, 20s));
    EXPECT_GT(colours_in(hunter.shots[0]), 16u) << hunter.shots[0];
    EXPECT_GT(colours_in(mover.shots[0]), 16u) << mover.shots[0];

    // The host goes away and comes back on the same port: both clients find it again.
    host->stop();
    host.reset();
    EXPECT_TRUE(pump_until([&] { return hunter.state == 2 && mover.state == 2; }, 30s)) << "both see the loss";
    ASSERT_EQ(port, start_host(port));
    EXPECT_TRUE(pump_until([&] { return hunter.welcomes > 1 && mover.welcomes > 1; }, 40s)) << "both reconnect";
    EXPECT_GT(hunter.shortest_retry, 2.0) << "a retry waits more than 2 s after a failure";
    EXPECT_GT(mover.shortest_retry, 2.0);
}

// No sound card and a server that refuses: the window still opens and keeps retrying.
TEST_F(PlayTest, StartsWithoutSoundAndRetriesARefusedServer)
{
    // ALSA with an empty configuration has no device to open, whatever the machine has.
    setenv("SDL_AUDIO_DRIVER", "alsa", 1);
    setenv("ALSA_CONFIG_PATH", "/dev/null", 1);
    // The status line pulses (a period of about 1.6 s); of three shots spread over half a
    // period, one at least catches it well lit. Each waits for the failed state, which an
    // attempt leaves for a moment when it retries.
    const std::string shot = ::testing::TempDir() + "zarvolt_unreachable.bmp";
    ClientView &lone =
        start_client("ws://127.0.0.1:1/ws", "Lone",
                     {"--shot", shot, "--shot-state", "2", "--shot-at", "3", "--shot-at", "3.4", "--shot-at", "3.8"});
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    unsetenv("ALSA_CONFIG_PATH");
    ASSERT_TRUE(lone.process);
    ASSERT_TRUE(pump_until([&] { return lone.window && lone.shots.size() == 3; }, 60s));
    EXPECT_TRUE(pump_until([&] { return lone.shortest_retry < 1e9; }, 30s)) << "it tries again";
    EXPECT_GT(lone.shortest_retry, 2.0);
    EXPECT_NE(std::string::npos, lone.process->error_output().find("no audio: ")) << "silent, not stopped";

    // The status line, under the title, is as wide as "Can't reach the server, retrying..."
    // in the 16-pixel font (35 characters), not "Connecting..." (13).
    int widest = 0;
    for (const std::string &path : lone.shots) {
        widest = std::max(widest, status_line_width(path));
    }
    EXPECT_GT(widest, 28 * 16) << lone.shots[0];
    EXPECT_LT(widest, 40 * 16) << lone.shots[0];
}

} // namespace
