// Round trips with blocking waits on both sides, in two processes: a raw UDP echo and
// our data channels, driven the same way. The client runs a block of rounds for each
// number it reads on its standard input and prints, per channel, one line
// "CHANNEL LOST MS MS ..." and then "done"; the end of its input ends it.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rtt {

using Clock = std::chrono::steady_clock;

constexpr int MESSAGE_BYTES = 64;                               // about one game input message
constexpr auto FAST_LOSS_WAIT = std::chrono::milliseconds(200); // an echo not back by then is lost
constexpr auto RELIABLE_WAIT = std::chrono::seconds(5);         // retransmissions included
constexpr auto OPEN_LIMIT = std::chrono::seconds(20);           // for the connection to open

struct Block {
    std::vector<double> ms;
    int lost = 0;
};

// The message of round seq: its number in the first four bytes, the rest filler.
std::vector<char> message(uint32_t seq);
// The round number of a message, or nothing for a message too short to hold one.
bool round_of(const char *data, int size, uint32_t &seq);
void print_block(const char *channel, const Block &block);
// Reads the next block's round count from standard input; false at the end of it.
bool next_block(int &rounds);
double ms_since(Clock::time_point t0);
// steady_clock's time point as the CLOCK_MONOTONIC time that timed waits take.
timespec monotonic(Clock::time_point t);
sockaddr_in loopback(uint16_t port);
// A UDP client's life: a block of rounds for each count read from standard input,
// printed as `channel`. `round` makes round trip seq and gives its time in ms, or
// nothing when the echo did not come.
int run_blocks(const char *channel, const std::function<std::optional<double>(uint32_t seq)> &round);

int udp_echo();
int udp_client(uint16_t port);
int udp_loop_echo();
int udp_loop_client(uint16_t port);
int rtc_echo();
int rtc_client(const std::string &url);

} // namespace rtt
