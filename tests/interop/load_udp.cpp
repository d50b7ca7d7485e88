// The same load as the data-channel clients, as plain datagrams: one socket per peer
// sending at the rate, spread evenly over each period, and one thread counting the
// echoes. Against a raw UDP echo it gives the floor under the host's figures.
#include "load_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int MESSAGE_BYTES = 64;
constexpr auto DRAIN_TIME = std::chrono::milliseconds(500); // for the last echoes
constexpr int POLL_MS = 50;                                 // the counting thread checks for the end this often

} // namespace

int run_udp_load(uint16_t port, int peers, int rate, double seconds)
{
    sockaddr_in echo{};
    echo.sin_family = AF_INET;
    echo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    echo.sin_port = htons(port);
    std::vector<pollfd> fds;
    for (int i = 0; i < peers; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&echo), sizeof echo) != 0) {
            std::perror("udp load");
            return 1;
        }
        fds.push_back({fd, POLLIN, 0});
    }
    std::printf("open %d\n", peers);
    std::fflush(stdout);

    std::atomic<bool> done{false};
    long echoes = 0;
    std::thread counter([&] {
        char buf[2048];
        while (!done.load()) {
            std::vector<pollfd> ready = fds;
            if (poll(ready.data(), ready.size(), POLL_MS) <= 0)
                continue;
            for (const pollfd &p : ready)
                while ((p.revents & POLLIN) && recv(p.fd, buf, sizeof buf, 0) > 0)
                    ++echoes;
        }
    });
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<char> message(MESSAGE_BYTES, 'x');
    long sent = 0;
    for (Clock::time_point tick = Clock::now(); tick < end; tick += period)
        for (int i = 0; i < peers; ++i) {
            std::this_thread::sleep_until(tick + period * i / peers);
            if (send(fds[static_cast<size_t>(i)].fd, message.data(), message.size(), 0) >= 0)
                ++sent;
        }
    std::this_thread::sleep_for(DRAIN_TIME);
    done = true;
    counter.join();
    for (const pollfd &p : fds)
        close(p.fd);
    std::printf("{\"peers\":%d,\"open\":%d,\"rate\":%d,\"seconds\":%.1f,\"sent\":%ld,\"echoes\":%ld}\n", peers, peers,
                rate, seconds, sent, echoes);
    std::fflush(stdout);
    return 0;
}
