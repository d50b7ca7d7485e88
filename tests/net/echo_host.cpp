// Test fixture: a host that sends every data-channel message back to its peer on the
// channel it came on. Prints "listening <port>" once its signaling server runs;
// stops cleanly on SIGTERM or SIGINT.
// With --tick-ms it drains its queue once a tick, as the game's host does.
//   net_echo_host [--port N] [--ice-port N] [--advertise "A, B"] [--events 1] [--tick-ms N]
#include "net/net.h"
#include "net/net_context.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Waits up to wait_ns for a stop signal; true once one has come.
bool stop_requested(const sigset_t &signals, long wait_ns)
{
    const timespec wait{0, wait_ns};
    return sigtimedwait(&signals, nullptr, &wait) > 0;
}

constexpr long IDLE_PAUSE_NS = 200000; // between empty polls; bounds the added latency

} // namespace

int main(int argc, char **argv)
{
    HostConfig cfg{0, 0, nullptr, nullptr};
    bool print_events = false; // "open P" and "closed P" lines as the host sees them
    long tick_ns = 0;          // 0: poll again after IDLE_PAUSE_NS whenever the queue is empty
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            cfg.ws_port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--ice-port") == 0)
            cfg.ice_port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--advertise") == 0)
            cfg.advertise = argv[i + 1];
        else if (std::strcmp(argv[i], "--events") == 0)
            print_events = std::strcmp(argv[i + 1], "1") == 0;
        else if (std::strcmp(argv[i], "--tick-ms") == 0)
            tick_ns = std::clamp(std::atol(argv[i + 1]), 0L, 999L) * 1000000L;
    }
    // SIGTERM and SIGINT are taken synchronously by the main loop: blocked here, before
    // the library starts its threads (they inherit the mask), so none of them can catch one.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    if (!host_start(&cfg)) {
        std::fprintf(stderr, "echo host: cannot listen on port %u\n", static_cast<unsigned>(cfg.ws_port));
        host_stop();
        return 1;
    }
    std::printf("listening %d\n", rtcGetWebSocketServerPort(host_net.ws_server));
    std::fflush(stdout);

    long echoed = 0;
    auto next_tick = std::chrono::steady_clock::now();
    for (;;) {
        NetMessage m;
        bool busy = false;
        while (host_poll(&m)) {
            busy = true;
            if (m.type == NET_EVENT_MESSAGE && host_send(m.peer, static_cast<uint32_t>(m.channel), m.data, m.len))
                ++echoed;
            if (print_events && m.type != NET_EVENT_MESSAGE) {
                std::printf("%s %d\n", m.type == NET_EVENT_OPEN ? "open" : "closed", static_cast<int>(m.peer));
                std::fflush(stdout);
            }
        }
        long wait_ns = busy ? 0 : IDLE_PAUSE_NS;
        if (tick_ns > 0) {
            next_tick += std::chrono::nanoseconds(tick_ns);
            const auto now = std::chrono::steady_clock::now();
            if (next_tick < now) // behind: start counting ticks from now
                next_tick = now;
            wait_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(next_tick - now).count();
        }
        if (stop_requested(stop_signals, wait_ns))
            break;
    }
    host_stop();
    std::fprintf(stderr, "echo host: %ld messages echoed\n", echoed);
    return 0;
}
