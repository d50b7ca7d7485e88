// A real host and real clients on loopback, headless: the clients run the game client's
// own start-up and frame with scripted keys, and report what they see on standard output.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <string>

#include "play_fixture.h"
#include "sim/world.h"

namespace {

using namespace play_test;
using test_support::Clock;
using namespace std::chrono_literals;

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
    ClientView &hunter = start_client(url, "Hunter", {"--role", "hunter", "--shot", shot_path("hunter")});
    ClientView &mover = start_client(url, "Mover", {"--role", "mover", "--shot", shot_path("mover")});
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
    const std::string shot = shot_path("unreachable");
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
