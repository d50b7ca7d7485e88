// interop_rtt_peer: one side of a round-trip measurement (see rtt_peer.h).
//   interop_rtt_peer udp-echo            prints "listening PORT", echoes every datagram
//   interop_rtt_peer udp-client PORT     prints "ready", then runs blocks of rounds
//   interop_rtt_peer udp-loop-echo       as udp-echo, and udp-loop-client as udp-client, with
//   interop_rtt_peer udp-loop-client PORT  the threads and waits of our stack (rtt_udp_loop.cpp)
//   interop_rtt_peer rtc-echo            prints "listening PORT" (signaling), echoes on every channel
//   interop_rtt_peer rtc-client URL      prints "ready" once "reliable" and "fast" are open
#include "rtt_peer.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace rtt {

std::vector<char> message(uint32_t seq)
{
    std::vector<char> bytes(MESSAGE_BYTES, 'x');
    std::memcpy(bytes.data(), &seq, sizeof seq);
    return bytes;
}

bool round_of(const char *data, int size, uint32_t &seq)
{
    if (size < static_cast<int>(sizeof seq))
        return false;
    std::memcpy(&seq, data, sizeof seq);
    return true;
}

void print_block(const char *channel, const Block &block)
{
    std::printf("%s %d", channel, block.lost);
    for (double ms : block.ms)
        std::printf(" %.4f", ms);
    std::printf("\n");
}

bool next_block(int &rounds)
{
    std::string line;
    if (!std::getline(std::cin, line))
        return false;
    rounds = std::atoi(line.c_str());
    return true;
}

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

timespec monotonic(Clock::time_point t)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

int run_blocks(const char *channel, const std::function<std::optional<double>(uint32_t seq)> &round)
{
    std::printf("ready\n");
    std::fflush(stdout);
    uint32_t seq = 0;
    int rounds = 0;
    while (next_block(rounds)) {
        Block block;
        for (int i = 0; i < rounds; ++i, ++seq) {
            if (const std::optional<double> ms = round(seq))
                block.ms.push_back(*ms);
            else
                ++block.lost;
        }
        print_block(channel, block);
        std::printf("done\n");
        std::fflush(stdout);
    }
    return 0;
}

} // namespace rtt

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "udp-echo")
        return rtt::udp_echo();
    if (mode == "udp-loop-echo")
        return rtt::udp_loop_echo();
    if (mode == "rtc-echo")
        return rtt::rtc_echo();
    if (mode == "udp-client" && argc > 2)
        return rtt::udp_client(static_cast<uint16_t>(std::atoi(argv[2])));
    if (mode == "udp-loop-client" && argc > 2)
        return rtt::udp_loop_client(static_cast<uint16_t>(std::atoi(argv[2])));
    if (mode == "rtc-client" && argc > 2)
        return rtt::rtc_client(argv[2]);
    std::fprintf(stderr,
                 "usage: %s udp-echo | udp-client PORT | udp-loop-echo | udp-loop-client PORT | rtc-echo | "
                 "rtc-client URL\n",
                 argv[0]);
    return 2;
}
