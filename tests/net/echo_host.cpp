// Test fixture: a host that sends every data-channel message back to its peer on the
// channel it came on. Prints "listening <port>" once its signaling server runs;
// stops cleanly on SIGTERM or SIGINT.
//   net_echo_host [--port N] [--ice-port N] [--advertise "A, B"] [--events 1]
#include "net/net.h"
#include "net/net_context.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

volatile sig_atomic_t stop_requested = 0;

void request_stop(int)
{
    stop_requested = 1;
}

constexpr auto IDLE_PAUSE = std::chrono::microseconds(200); // between empty polls; bounds the added latency

} // namespace

int main(int argc, char **argv)
{
    HostConfig cfg{0, 0, nullptr, nullptr};
    bool print_events = false; // "open P" and "closed P" lines as the host sees them
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            cfg.ws_port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--ice-port") == 0)
            cfg.ice_port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--advertise") == 0)
            cfg.advertise = argv[i + 1];
        else if (std::strcmp(argv[i], "--events") == 0)
            print_events = std::strcmp(argv[i + 1], "1") == 0;
    }
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    if (!host_start(&cfg)) {
        std::fprintf(stderr, "echo host: cannot listen on port %u\n", static_cast<unsigned>(cfg.ws_port));
        host_stop();
        return 1;
    }
    std::printf("listening %d\n", rtcGetWebSocketServerPort(host_net.ws_server));
    std::fflush(stdout);

    long echoed = 0;
    while (!stop_requested) {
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
        if (!busy)
            std::this_thread::sleep_for(IDLE_PAUSE);
    }
    host_stop();
    std::fprintf(stderr, "echo host: %ld messages echoed\n", echoed);
    return 0;
}
