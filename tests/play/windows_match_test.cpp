// The Windows client in a match hosted on Linux: the cross-built programs run under Wine on
// a headless X server of the test's own, beside a Linux client. The scripted client
// (play_scripted_client.exe) moves and takes a screenshot; the shipped zarvolt.exe joins as it
// is. Runs when ZARVOLT_WINDOWS_SCRIPTED and ZARVOLT_WINDOWS_CLIENT name the two programs
// and WINEPREFIX a Wine prefix, as the Windows test stage (scripts/test-windows.sh) sets
// them; skipped otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "play_fixture.h"

namespace {

using namespace play_test;
using test_support::ChildProcess;
using test_support::Clock;
using test_support::ErrorOutput;
using test_support::Output;
using namespace std::chrono_literals;

class WindowsMatchTest : public PlayTest {
protected:
    void SetUp() override
    {
        const char *scripted = std::getenv("ZARVOLT_WINDOWS_SCRIPTED");
        const char *client = std::getenv("ZARVOLT_WINDOWS_CLIENT");
        if (scripted == nullptr || client == nullptr || std::getenv("WINEPREFIX") == nullptr) {
            GTEST_SKIP() << "needs ZARVOLT_WINDOWS_SCRIPTED, ZARVOLT_WINDOWS_CLIENT and WINEPREFIX "
                            "(scripts/test-windows.sh sets them)";
        }
        scripted_exe = scripted;
        client_exe = client;
        // The server picks a free display and writes its number once it accepts clients.
        x_server = ChildProcess::start(
            {XVFB, "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
            ErrorOutput::capture);
        ASSERT_TRUE(x_server) << "cannot start " << XVFB;
        const auto display = x_server->read_line(30s);
        ASSERT_TRUE(display && !display->empty()) << x_server->error_output();
        setenv("DISPLAY", (":" + *display).c_str(), 1);
    }

    void TearDown() override
    {
        if (plain) {
            plain->stop();
        }
        PlayTest::TearDown();
        if (x_server) {
            x_server->stop();
        }
        unsetenv("DISPLAY");
    }

    // A Windows program of the cross build under Wine, drawing through Wine's own display
    // driver on the X server rather than SDL's dummy one.
    static std::vector<std::string> under_wine(const std::string &exe)
    {
        return {"/usr/bin/env", "-u", "SDL_VIDEO_DRIVER", WINE, exe};
    }

    // The slot the host gave the player called `name`, from its log; -1 before it joined.
    int joined_slot(const std::string &name) const
    {
        const std::string log = host->error_output();
        const std::string tail = " as \"" + name + "\"";
        const size_t at = log.find(tail);
        if (at == std::string::npos) {
            return -1;
        }
        const size_t line = log.rfind("join: peer", at);
        int peer = 0, slot = -1;
        if (line == std::string::npos ||
            std::sscanf(log.c_str() + line, "join: peer %d takes slot %d", &peer, &slot) != 2) {
            return -1;
        }
        return slot;
    }

    std::string scripted_exe, client_exe;
    std::unique_ptr<ChildProcess> x_server;
    std::unique_ptr<ChildProcess> plain; // the shipped program, which reports nothing itself
};

TEST_F(WindowsMatchTest, WindowsAndLinuxClientsShareAMatch)
{
    const int port = start_host(0);
    ASSERT_GT(port, 0) << "the host did not say where it listens";
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/ws";
    const std::string shot = shot_path("windows");
    ClientView &windows =
        start_client(url, "Windows", {"--role", "mover", "--shot", shot, "--shot-at", "6"}, under_wine(scripted_exe));
    ClientView &native = start_client(url, "Native", {"--role", "idle"});
    ASSERT_TRUE(windows.process && native.process);

    ASSERT_TRUE(pump_until([&] { return windows.welcomes > 0 && native.welcomes > 0; }, 90s)) << "both welcomed";
    EXPECT_TRUE(windows.window) << "the Windows client opened its window";
    ASSERT_NE(windows.slot, native.slot);

    EXPECT_TRUE(pump_until([&] { return windows.travel(windows.slot) > 1.0f; }, 40s))
        << "the Windows client's snapshots show its robot moving";
    EXPECT_TRUE(pump_until([&] { return native.travel(windows.slot) > 1.0f; }, 20s))
        << "the Linux client sees the Windows player's robot move";

    ASSERT_TRUE(pump_until([&] { return !windows.shots.empty(); }, 30s)) << "the Windows client took its screenshot";
    EXPECT_GT(colours_in(windows.shots[0]), 16u) << windows.shots[0] << " shows the match";

    // The program as shipped, entered at WinMain with the options on its command line.
    std::vector<std::string> argv = under_wine(client_exe);
    argv.insert(argv.end(), {"--server", url, "--name", "Plain"});
    plain = ChildProcess::start(argv, ErrorOutput::capture, Output::discard);
    ASSERT_TRUE(plain);
    int plain_slot = -1;
    EXPECT_TRUE(pump_until(
        [&] {
            plain_slot = joined_slot("Plain");
            return plain_slot >= 0 && native.min_x.count(plain_slot) > 0;
        },
        90s))
        << "zarvolt.exe joins and the Linux client sees its robot";
}

} // namespace
