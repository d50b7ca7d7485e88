// The floor under a data channel library with an I/O thread of its own: plain
// datagrams moved the way our stack moves them, with no protocol in between. The
// echo waits in epoll and reads a batch, as our loop thread does; the client sends
// from its main thread and sleeps on a semaphore that its I/O thread posts when the
// echo comes, as our message callback does. What our "fast" round trip costs above
// this is protocol work (SCTP, DTLS, our own), not the threads' wake-ups.
#include "rtt_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>

namespace rtt {

namespace {

constexpr int BATCH = 16;

struct Batch {
    char bytes[BATCH][2048];
    sockaddr_in from[BATCH];
    iovec io[BATCH];
    mmsghdr headers[BATCH];

    // Waits for the socket to be readable, then reads what is there; -1 on failure.
    int read(int epoll_fd, int fd)
    {
        epoll_event ready{};
        if (epoll_wait(epoll_fd, &ready, 1, -1) < 0)
            return errno == EINTR ? 0 : -1;
        for (int i = 0; i < BATCH; ++i) {
            io[i] = {bytes[i], sizeof bytes[i]};
            headers[i] = {};
            headers[i].msg_hdr.msg_name = &from[i];
            headers[i].msg_hdr.msg_namelen = sizeof from[i];
            headers[i].msg_hdr.msg_iov = &io[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = recvmmsg(fd, headers, BATCH, MSG_DONTWAIT, nullptr);
        return got < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : got;
    }
};

int watched(int fd)
{
    const int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = fd;
    if (epoll_fd < 0 || epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &interest) != 0)
        return -1;
    return epoll_fd;
}

} // namespace

int udp_loop_echo()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    const int epoll_fd = fd < 0 ? -1 : watched(fd);
    if (epoll_fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        std::perror("udp loop echo");
        return 1;
    }
    std::printf("listening %u\n", static_cast<unsigned>(ntohs(addr.sin_port)));
    std::fflush(stdout);
    static Batch batch;
    for (;;) { // until the benchmark stops it
        const int got = batch.read(epoll_fd, fd);
        for (int i = 0; i < got; ++i)
            sendto(fd, batch.bytes[i], batch.headers[i].msg_len, 0, reinterpret_cast<sockaddr *>(&batch.from[i]),
                   batch.headers[i].msg_hdr.msg_namelen);
    }
}

int udp_loop_client(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in echo = loopback(port);
    const int epoll_fd = fd < 0 ? -1 : watched(fd);
    if (epoll_fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&echo), sizeof echo) != 0) {
        std::perror("udp loop client");
        return 1;
    }
    static sem_t echoed;
    static std::atomic<uint32_t> awaited{0}, arrived{~0u};
    sem_init(&echoed, 0, 0);
    // Never joined: the process ends with the benchmark's input.
    std::thread([fd, epoll_fd] {
        static Batch batch;
        for (int got; (got = batch.read(epoll_fd, fd)) >= 0;)
            for (int i = 0; i < got; ++i) {
                uint32_t seq = 0;
                if (round_of(batch.bytes[i], static_cast<int>(batch.headers[i].msg_len), seq) &&
                    seq == awaited.load()) {
                    arrived.store(seq);
                    sem_post(&echoed);
                }
            }
    }).detach();
    return run_blocks("udp-loop", [fd](uint32_t seq) -> std::optional<double> {
        awaited.store(seq);
        const std::vector<char> out = message(seq);
        const Clock::time_point t0 = Clock::now();
        send(fd, out.data(), out.size(), 0);
        const timespec limit = monotonic(t0 + FAST_LOSS_WAIT);
        while (arrived.load() != seq)
            if (sem_clockwait(&echoed, CLOCK_MONOTONIC, &limit) != 0 && errno != EINTR)
                break;
        if (arrived.load() != seq)
            return std::nullopt;
        return ms_since(t0);
    });
}

} // namespace rtt
