// What the end-to-end match tests share: a real host on loopback and scripted game clients
// (tests/play/scripted_client.cpp) whose report lines are gathered per client, and a look
// at their screenshots.
#pragma once

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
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

#include <unistd.h>

#include "support/child_process.h"

namespace play_test {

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
        // A failure names its screenshots: they stay to be looked at.
        if (!HasFailure()) {
            for (const ClientView &c : clients) {
                for (const std::string &shot : c.shots) {
                    std::remove(shot.c_str());
                }
            }
        }
    }

    // Where a client of this run saves the screenshot `name`. The process id keeps test
    // programs that run at once (another build's, or repeats) off each other's files.
    static std::string shot_path(const std::string &name)
    {
        return ::testing::TempDir() + "zarvolt_" + std::to_string(getpid()) + "_" + name + ".bmp";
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

    // Starts the scripted client; `program` is its path, or a runner and the path.
    ClientView &start_client(const std::string &url, const std::string &name, const std::vector<std::string> &script,
                             std::vector<std::string> program = {SCRIPTED_CLIENT})
    {
        std::vector<std::string> argv = std::move(program);
        argv.insert(argv.end(), {"--server", url, "--name", name, "--quit-after", "240"});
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

inline SDL_Surface *load_rgba(const std::string &path)
{
    SDL_Surface *loaded = SDL_LoadBMP(path.c_str());
    if (loaded == nullptr) {
        return nullptr;
    }
    SDL_Surface *rgba = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(loaded);
    return rgba;
}

inline uint32_t pixel(const SDL_Surface *s, int x, int y)
{
    return reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(s->pixels) + y * s->pitch)[x];
}

// A screenshot shows the match when it holds many colours: floor tiles, robots, text.
inline size_t colours_in(const std::string &path)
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

} // namespace play_test
