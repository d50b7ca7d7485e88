// Test fixture: connects to a host, sends N messages on each channel one round at a
// time, checks the echoes and prints one JSON line with the set-up time and the
// round-trip figures. Exits 0 only when every reliable message came back intact.
//   net_probe_client --url ws://127.0.0.1:PORT/ [--count N] [--size BYTES] [--timeout SECONDS]
#include "net/net.h"
#include "rtc/rtc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto POLL_PAUSE = std::chrono::microseconds(200); // between empty polls
constexpr auto FAST_GRACE = std::chrono::milliseconds(500); // for late "fast" echoes at the end
constexpr int HEADER_BYTES = 5;                             // channel byte + 32-bit sequence number

// Defaults used when a flag is absent; `parse` rejects a size below the 5-byte header, above 64
// KiB, or a non-positive timeout.
struct Options {
    std::string url;
    int count = 100;
    int size = 64;
    double timeout_s = 15.0;
};

// `sent_at` and `seen` are indexed by sequence number and sized to `count` in `main`; `sent` is
// one past the last sequence `net_send` accepted.
struct ChannelStats {
    int sent = 0;
    int received = 0;
    int corrupt = 0;
    int out_of_order = 0;
    std::vector<Clock::time_point> sent_at;
    std::vector<bool> seen;
    std::vector<double> rtt_ms;
};

// Layout: channel byte, then the sequence little-endian, then filler derived from seq and
// position. Example: seq 258 gives bytes 1..4 = 2,1,0,0, and the filler at index 5 is (258*31+5)
// mod 256 = 61.
std::vector<uint8_t> payload(uint32_t channel, uint32_t seq, int size)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, HEADER_BYTES)));
    bytes[0] = static_cast<uint8_t>(channel);
    for (int i = 0; i < 4; ++i)
        bytes[1 + i] = static_cast<uint8_t>(seq >> (8 * i));
    for (size_t i = HEADER_BYTES; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(seq * 31u + i);
    return bytes;
}

double ms_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Probe {
    Options options;
    ChannelStats stats[2];
    uint32_t next_reliable = 0;
    bool open = false;
    bool closed = false;
};

// Takes one echo: checks it against what was sent and notes its round trip.
void take_echo(Probe &p, const NetMessage &m)
{
    // Fast echoes are counted in slot 1, every other channel in slot 0.
    ChannelStats &s = p.stats[m.channel == CHANNEL_FAST ? 1 : 0];
    if (m.len < HEADER_BYTES || m.data[0] != m.channel) {
        ++s.corrupt;
        return;
    }
    uint32_t seq = 0;
    for (int i = 0; i < 4; ++i)
        seq |= static_cast<uint32_t>(m.data[1 + i]) << (8 * i);
    const std::vector<uint8_t> expected = payload(static_cast<uint32_t>(m.channel), seq, p.options.size);
    // The sequence is range-checked first so that `seen[seq]` and `sent_at[seq]` stay in bounds;
    // duplicates, wrong lengths and changed bytes all count as corrupt.
    if (seq >= static_cast<uint32_t>(s.sent) || s.seen[seq] || static_cast<size_t>(m.len) != expected.size() ||
        std::memcmp(m.data, expected.data(), expected.size()) != 0) {
        ++s.corrupt;
        return;
    }
    // Each reliable echo is compared with the number of reliable echoes accepted before it, so a
    // delivery out of sequence is counted.
    if (m.channel == CHANNEL_RELIABLE && seq != p.next_reliable++)
        ++s.out_of_order;
    s.seen[seq] = true;
    ++s.received;
    // The round trip is measured from the send time of that sequence, so the timing does not
    // depend on arrival order.
    s.rtt_ms.push_back(ms_between(s.sent_at[seq], Clock::now()));
}

// Polls until done() holds, the connection closes or the deadline passes.
template <typename Done>
void pump(Probe &p, Clock::time_point deadline, Done done)
{
    NetMessage m;
    // `done()` is checked before each poll, so a condition that already holds returns at once
    // without consuming an event.
    while (!done() && !p.closed && Clock::now() < deadline) {
        if (!net_poll(&m)) {
            std::this_thread::sleep_for(POLL_PAUSE);
            continue;
        }
        if (m.type == NET_EVENT_OPEN)
            p.open = true;
        else if (m.type == NET_EVENT_CLOSED)
            p.closed = true;
        else if (m.type == NET_EVENT_MESSAGE)
            take_echo(p, m);
    }
}

// Sorts `rtt_ms` in place, then picks by index floor(q*(n-1)). For n=100, the median is element
// 49, p95 is 94 and max is 99; with no samples every figure is 0.
std::string figures(const char *name, ChannelStats &s)
{
    std::sort(s.rtt_ms.begin(), s.rtt_ms.end());
    auto at = [&](double q) {
        return s.rtt_ms.empty() ? 0.0 : s.rtt_ms[static_cast<size_t>(q * (s.rtt_ms.size() - 1))];
    };
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "\"%s\":{\"sent\":%d,\"received\":%d,\"corrupt\":%d,\"out_of_order\":%d,"
                  "\"rtt_ms\":{\"min\":%.3f,\"median\":%.3f,\"p95\":%.3f,\"max\":%.3f}}",
                  name, s.sent, s.received, s.corrupt, s.out_of_order, at(0), at(0.5), at(0.95), at(1));
    return buf;
}

bool parse(int argc, char **argv, Options &o)
{
    // Reads flag/value pairs; unknown flags are skipped, and a trailing flag with no value is
    // ignored. `atoi` turns a non-number into 0, which passes for `--count` but fails the size
    // check.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--url") == 0)
            o.url = argv[i + 1];
        else if (std::strcmp(argv[i], "--count") == 0)
            o.count = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--size") == 0)
            o.size = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--timeout") == 0)
            o.timeout_s = std::atof(argv[i + 1]);
    }
    return !o.url.empty() && o.count >= 0 && o.size >= HEADER_BYTES && o.size <= 65536 && o.timeout_s > 0;
}

void report(const Options &o, const char *result, double setup_ms, ChannelStats (&stats)[2])
{
    std::printf("{\"url\":\"%s\",\"result\":\"%s\",\"count\":%d,\"size\":%d,\"setup_ms\":%.3f,%s,%s}\n", o.url.c_str(),
                result, o.count, o.size, setup_ms, figures("reliable", stats[0]).c_str(),
                figures("fast", stats[1]).c_str());
    std::fflush(stdout);
}

// Tears the connection down and joins the library's threads before the process ends.
int finish(int code)
{
    net_disconnect();
    rtcCleanup();
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    Probe p;
    const Options &o = p.options;
    if (!parse(argc, argv, p.options)) {
        std::fprintf(stderr, "usage: %s --url ws://HOST:PORT/ [--count N] [--size BYTES] [--timeout SECONDS]\n",
                     argv[0]);
        return 2;
    }
    for (ChannelStats &s : p.stats) {
        s.sent_at.resize(static_cast<size_t>(o.count));
        s.seen.assign(static_cast<size_t>(o.count), false);
    }
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.timeout_s));
    if (!net_connect(o.url.c_str())) {
        report(o, "refused", 0, p.stats);
        return finish(1);
    }
    // The time taken to open, or to give up, is the set-up figure, even on failure.
    pump(p, deadline, [&] { return p.open; });
    const double setup_ms = ms_between(start, Clock::now());
    if (!p.open) {
        report(o, p.closed ? "closed" : "timeout", setup_ms, p.stats);
        return finish(1);
    }

    ChannelStats &reliable = p.stats[0];
    ChannelStats &fast = p.stats[1];
    for (int i = 0; i < o.count && !p.closed && Clock::now() < deadline; ++i) {
        for (uint32_t channel : {CHANNEL_RELIABLE, CHANNEL_FAST}) {
            ChannelStats &s = p.stats[channel];
            const std::vector<uint8_t> bytes = payload(channel, static_cast<uint32_t>(i), o.size);
            // Stamped before the send, so the round trip includes the send call.
            s.sent_at[static_cast<size_t>(i)] = Clock::now();
            // `sent` only moves forward when the send is accepted; a refused send leaves it
            // behind, and the wait below then does not hang on that echo.
            if (net_send(channel, bytes.data(), static_cast<int32_t>(bytes.size())))
                s.sent = i + 1;
        }
        // One round at a time: this round's reliable echo before the next round.
        pump(p, deadline, [&] { return reliable.received + reliable.corrupt >= reliable.sent; });
    }
    // Fast echoes may be lost or late, so the program waits for them for at most the grace period,
    // and never past the overall deadline.
    pump(p, std::min(deadline, Clock::now() + FAST_GRACE), [&] { return fast.received >= fast.sent; });

    // Fast-channel loss is tolerated; only a corrupt fast echo fails the run, while every reliable
    // message must return once, in order.
    const bool ok = reliable.sent == o.count && reliable.received == o.count && reliable.corrupt == 0 &&
                    reliable.out_of_order == 0 && fast.corrupt == 0;
    report(o, ok ? "ok" : (p.closed ? "closed" : "incomplete"), setup_ms, p.stats);
    return finish(ok ? 0 : 1);
}
