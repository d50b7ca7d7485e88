// The game client under a script, for the end-to-end tests and the benchmark: the real
// start-up, frame and transport, with the keyboard replaced by keys this program holds
// down itself. It reports on standard output, one line each:
//   state STATE SLOT T     on every change of connection state, slot or stamp T (s)
//   robot SLOT X Y         every 0.25 s, each robot of the newest snapshot
//   event KIND A B         each game event as it reaches the reactions
//   shot PATH              after saving a screenshot of the frame about to be shown
//   frames N CPU_S T       every 5 s and at exit: frames run, process CPU seconds, clock (s)
// Options of its own (the client's --server and --name pass through):
//   --role idle|mover|hunter  mover walks left and right; hunter chases the nearest robot
//                             and blasts when close
//   --shot PATH               screenshot 1 s after the first hit seen, or with --shot-at
//   --shot-at SECONDS         screenshot this long after start, whatever the state; given
//                             again, more screenshots, the k-th (from 0) to PATH.k.bmp
//   --shot-state STATE        timed screenshots wait until the connection state is STATE
//   --quit-after SECONDS      end by itself
#define SDL_MAIN_USE_CALLBACKS 1
#include <SDL3/SDL.h>
#include <SDL3/SDL_main.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/app_shell.h"
#include "client/client_hooks.h"
#include "client/client_state.h"
#include "client/frame.h"
#include "client/input.h"
#include "client/snapshots.h"

namespace {

enum class Role {
    idle,
    mover,
    hunter
};

struct Script {
    Role role = Role::idle;
    std::string shot_path;
    std::vector<double> shot_at; // s after start; none: one shot after the first hit
    int shot_state = -1;         // the state timed shots wait for; -1 for any
    double quit_after = 60.0;
};

Script script;
bool keys[SDL_SCANCODE_COUNT];
double started = 0.0;
double last_report = 0.0;
double last_frames_report = 0.0;
double first_hit = -1.0;
size_t shots_taken = 0;
double last_shot = 0.0;
NetState reported_state = static_cast<NetState>(-1);
int32_t reported_slot = -2;
double reported_stamp = -1.0;
uint64_t frames = 0;
double charge_started = -1.0;

void (*real_game_event)(const GameEvent &) = nullptr;
void (*real_present)() = nullptr;

const bool *scripted_keyboard()
{
    return keys;
}

void say(const char *format, ...) SDL_PRINTF_VARARG_FUNC(1);
void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

void log_event(const GameEvent &event)
{
    say("event %d %d %d\n", event.kind, event.a, event.b);
    if (event.kind == EVENT_HIT && first_hit < 0.0) {
        first_hit = now;
    }
    real_game_event(event);
}

// Screenshots are read back after drawing and before presenting, when the frame is whole.
void present_with_shot()
{
    const bool timed = !script.shot_at.empty();
    const size_t wanted = timed ? script.shot_at.size() : 1;
    bool due = false;
    if (shots_taken < wanted && timed) {
        // A shot held back by the state keeps its distance from the one before.
        const double at = script.shot_at[shots_taken];
        const double gap = shots_taken == 0 ? 0.0 : at - script.shot_at[shots_taken - 1];
        const bool in_state = script.shot_state < 0 || net_state == script.shot_state;
        due = now - started >= at && now - last_shot >= gap && in_state;
    } else if (shots_taken < wanted) {
        due = first_hit >= 0.0 && now - first_hit >= 1.0;
    }
    if (!script.shot_path.empty() && due) {
        const std::string path =
            shots_taken == 0 ? script.shot_path : script.shot_path + "." + std::to_string(shots_taken) + ".bmp";
        ++shots_taken;
        last_shot = now;
        SDL_Surface *pixels = SDL_RenderReadPixels(renderer, nullptr);
        if (pixels != nullptr && SDL_SaveBMP(pixels, path.c_str())) {
            say("shot %s\n", path.c_str());
        } else {
            SDL_Log("screenshot: %s", SDL_GetError());
        }
        SDL_DestroySurface(pixels);
    }
    real_present();
}

void hold(SDL_Scancode code, bool down)
{
    if (down && !keys[code]) {
        // The press goes through the event path too, as a real key would.
        SDL_Event event{};
        event.type = SDL_EVENT_KEY_DOWN;
        event.key.scancode = code;
        event.key.down = true;
        SDL_PushEvent(&event);
    }
    keys[code] = down;
}

void steer(float dx, float dy)
{
    hold(SDL_SCANCODE_RIGHT, dx > 0.3f);
    hold(SDL_SCANCODE_LEFT, dx < -0.3f);
    hold(SDL_SCANCODE_DOWN, dy > 0.3f);
    hold(SDL_SCANCODE_UP, dy < -0.3f);
}

void play_mover()
{
    const bool right = static_cast<int64_t>((now - started) / 1.5) % 2 == 0;
    steer(right ? 1.0f : -1.0f, 0.0f);
}

// Chases the nearest robot; close enough, it holds the magnet (pulling the other in) and
// lets go after 0.6 s, which blasts.
void play_hunter()
{
    const Snapshot *snap = newest_snapshot();
    if (snap == nullptr || my_slot < 0 || !snap->present[my_slot]) {
        return;
    }
    const PlayerState &me = snap->players[my_slot];
    float best = 1e9f, tx = 0.0f, ty = 0.0f;
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        const PlayerState &p = snap->players[slot];
        if (slot == my_slot || !snap->present[slot] || !p.alive) {
            continue;
        }
        const float d = std::hypot(p.x - me.x, p.y - me.y);
        if (d < best) {
            best = d, tx = p.x - me.x, ty = p.y - me.y;
        }
    }
    if (best > 1e8f) {
        steer(0.0f, 0.0f);
        return;
    }
    steer(tx / best, ty / best);
    if (charge_started >= 0.0) {
        if (now - charge_started > 0.6) {
            hold(SDL_SCANCODE_SPACE, false);
            charge_started = -1.0;
        }
    } else if (best < 2.5f && me.cooldown <= 0.0f) {
        hold(SDL_SCANCODE_SPACE, true);
        charge_started = now;
    }
}

double cpu_seconds();

void report()
{
    if (now - last_frames_report >= 5.0) {
        last_frames_report = now;
        say("frames %llu %.3f %.3f\n", static_cast<unsigned long long>(frames), cpu_seconds(), now);
    }
    if (net_state != reported_state || my_slot != reported_slot || net_state_time != reported_stamp) {
        reported_state = net_state;
        reported_slot = my_slot;
        reported_stamp = net_state_time;
        say("state %d %d %.6f\n", static_cast<int>(net_state), my_slot, net_state_time);
    }
    const Snapshot *snap = newest_snapshot();
    if (snap != nullptr && now - last_report >= 0.25) {
        last_report = now;
        for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
            if (snap->present[slot]) {
                say("robot %d %.3f %.3f\n", slot, snap->players[slot].x, snap->players[slot].y);
            }
        }
    }
}

#ifdef _WIN32
double cpu_seconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return 0.0;
    }
    const auto ticks = [](const FILETIME &t) { // 100 ns each
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 1e7;
}
#else
double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
#endif

bool read_script(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string key = argv[i];
        const char *value = argv[i + 1];
        if (key == "--role") {
            const std::string role = value;
            script.role = role == "mover" ? Role::mover : role == "hunter" ? Role::hunter : Role::idle;
        } else if (key == "--shot") {
            script.shot_path = value;
        } else if (key == "--shot-at") {
            script.shot_at.push_back(std::atof(value));
        } else if (key == "--shot-state") {
            script.shot_state = std::atoi(value);
        } else if (key == "--quit-after") {
            script.quit_after = std::atof(value);
        }
    }
    return true;
}

} // namespace

SDL_AppResult SDL_AppInit(void **, int argc, char **argv)
{
    read_script(argc, argv);
    const SDL_AppResult result = app_init(argc, argv);
    if (result != SDL_APP_CONTINUE) {
        return result;
    }
    input_platform.keyboard_state = scripted_keyboard;
    real_game_event = client_hooks.game_event;
    client_hooks.game_event = log_event;
    real_present = frame_platform.present;
    frame_platform.present = present_with_shot;
    started = last_frames_report = now;
    say("window %d\n", window != nullptr);
    return SDL_APP_CONTINUE;
}

SDL_AppResult SDL_AppIterate(void *)
{
    if (net_state == NET_CONNECTED) {
        if (script.role == Role::mover) {
            play_mover();
        } else if (script.role == Role::hunter) {
            play_hunter();
        }
    }
    const SDL_AppResult result = app_iterate();
    ++frames;
    report();
    return now - started > script.quit_after ? SDL_APP_SUCCESS : result;
}

SDL_AppResult SDL_AppEvent(void *, SDL_Event *event)
{
    return app_event(*event);
}

void SDL_AppQuit(void *, SDL_AppResult)
{
    app_quit();
    say("frames %llu %.3f %.3f\n", static_cast<unsigned long long>(frames), cpu_seconds(), now);
}
