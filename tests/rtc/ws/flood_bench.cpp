// Memory of our WebSocket server under three floods from raw loopback clients, as the
// process's resident set before and at the end of each: pings from a peer that never
// reads, frames split across writes, and messages faster than a slow application
// takes them. Prints one line a flood.
#include "support/process_stats.h"
#include "raw_client.h"
#include "rtc/rtc.h"

#include <netinet/tcp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

using test_support::resident_kib;

using namespace std::chrono_literals;
using rtc::ws::Opcode;
using rtc_test::RawClient;

constexpr size_t flood_bytes = 200u << 20;

std::atomic<bool> slow_application{false};
void take_message(int, const char *, int, void *)
{
    if (slow_application)
        std::this_thread::sleep_for(1ms);
}
void take_client(int, int ws, void *)
{
    rtcSetMessageCallback(ws, take_message);
}

// Sends `bytes` of the repeated `unit`, at most `limit` long; false when the server
// stopped taking them.
bool pour(RawClient &client, const std::vector<uint8_t> &unit, size_t bytes)
{
    std::vector<uint8_t> burst;
    while (burst.size() < 256 * 1024)
        burst.insert(burst.end(), unit.begin(), unit.end());
    for (size_t sent = 0; sent < bytes; sent += burst.size())
        if (!client.send_all(burst.data(), burst.size()))
            return false;
    return true;
}

void report(const char *flood, double before, double after, const char *note)
{
    std::printf("%-44s RSS %6.1f MiB -> %6.1f MiB  %s\n", flood, before, after, note);
    std::fflush(stdout);
}

} // namespace

int main()
{
    int server = rtcCreateWebSocketServer(nullptr, take_client);
    auto port = static_cast<uint16_t>(rtcGetWebSocketServerPort(server));

    {
        RawClient flooder(port, "127.0.0.1", 4096);
        if (!flooder.upgrade())
            return 1;
        double before = (resident_kib() / 1024.0);
        auto ping = RawClient::frame(Opcode::Ping, std::string(125, 'p'));
        bool all = pour(flooder, ping, flood_bytes);
        std::this_thread::sleep_for(500ms);
        report("200 MiB of pings, never reading", before, (resident_kib() / 1024.0),
               all ? "" : "(server stopped reading)");
    }
    {
        RawClient flooder(port);
        if (!flooder.upgrade())
            return 1;
        int one = 1;
        ::setsockopt(flooder.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        double before = (resident_kib() / 1024.0);
        // Each write ends one byte into the next frame.
        auto frame = RawClient::frame(Opcode::Binary, std::string(1000, 'f'));
        std::vector<uint8_t> stream;
        for (int i = 0; i < 64; ++i)
            stream.insert(stream.end(), frame.begin(), frame.end());
        bool ok = flooder.send_all(stream.data(), 1);
        for (size_t sent = 0; ok && sent < flood_bytes; sent += frame.size())
            ok = flooder.send_all(stream.data() + 1 + sent % (stream.size() - frame.size()), frame.size());
        std::this_thread::sleep_for(500ms);
        report("200 MiB of frames split across writes", before, (resident_kib() / 1024.0), ok ? "" : "(closed)");
    }
    {
        slow_application = true;
        RawClient flooder(port);
        if (!flooder.upgrade())
            return 1;
        double before = (resident_kib() / 1024.0);
        auto frame = RawClient::frame(Opcode::Binary, std::string(64 * 1024, 'm'));
        bool all = pour(flooder, frame, 150u << 20);
        report("150 MiB of messages to a slow application", before, (resident_kib() / 1024.0),
               all ? "" : "(sender held back by TCP)");
        slow_application = false;
    }
    rtcCleanup();
    return 0;
}
