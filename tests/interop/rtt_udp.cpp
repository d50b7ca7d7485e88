// The floor under any data channel's round trip: plain datagrams between two
// processes, each blocked in the kernel until its datagram comes.
#include "rtt_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace rtt {

// Echoes each datagram back to its sender forever. Binding port 0 lets the kernel pick a port, and
// getsockname reads the pick back so that the "listening N" line tells the client where to send.
int udp_echo()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        std::perror("udp echo");
        return 1;
    }
    std::printf("listening %u\n", static_cast<unsigned>(ntohs(addr.sin_port)));
    std::fflush(stdout);
    char buf[2048];
    for (;;) { // until the benchmark stops it
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
        if (n >= 0)
            sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), from_len);
    }
}

int udp_client(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in echo = loopback(port);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&echo), sizeof echo) != 0) {
        std::perror("udp client");
        return 1;
    }
    // The loss wait becomes a receive timeout, so a recv that sees no echo in time fails instead
    // of blocking forever.
    const auto wait_us = std::chrono::duration_cast<std::chrono::microseconds>(FAST_LOSS_WAIT).count();
    const timeval limit{wait_us / 1000000, wait_us % 1000000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return run_blocks("udp", [fd](uint32_t seq) -> std::optional<double> {
        const std::vector<char> out = message(seq);
        const Clock::time_point t0 = Clock::now();
        send(fd, out.data(), out.size(), 0);
        char in[2048];
        // Starts unequal to seq so that the loop reads on until the echo of this very round
        // arrives, skipping late echoes of earlier rounds.
        uint32_t got = seq + 1;
        ssize_t n = 0;
        while ((n = recv(fd, in, sizeof in, 0)) >= 0 && (!round_of(in, static_cast<int>(n), got) || got != seq)) {
        }
        // A negative recv means the timeout passed or the socket failed, and either is counted as
        // a lost round.
        if (n < 0)
            return std::nullopt;
        return ms_since(t0);
    });
}

} // namespace rtt
