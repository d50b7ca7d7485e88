// The echo host and probe client as separate processes: the probe connects over
// loopback, all its reliable messages come back, and it reports its figures.
#include "support/process_stats.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::resident_kib;

using test_support::ChildProcess;

constexpr auto PROCESS_WAIT = std::chrono::seconds(60);

TEST(FixturePrograms, ProbeGetsEveryReliableEchoFromTheEchoHost)
{
    ChildProcess host({NET_ECHO_HOST_PATH, "--port", "0"});
    ASSERT_TRUE(host.started());
    const std::optional<std::string> listening = host.read_line(PROCESS_WAIT);
    ASSERT_TRUE(listening.has_value());
    ASSERT_EQ(listening->rfind("listening ", 0), 0u) << *listening;
    const std::string port = listening->substr(10);

    ChildProcess probe(
        {NET_PROBE_CLIENT_PATH, "--url", "ws://127.0.0.1:" + port + "/", "--count", "50", "--timeout", "30"});
    ASSERT_TRUE(probe.started());
    const std::optional<std::string> report = probe.read_line(PROCESS_WAIT);
    const std::optional<int> probe_exit = probe.wait(PROCESS_WAIT);
    ASSERT_TRUE(report.has_value());
    std::printf("%s\n", report->c_str()); // the figures, for the log
    EXPECT_NE(report->find("\"result\":\"ok\""), std::string::npos) << *report;
    EXPECT_EQ(probe_exit, std::optional<int>(0));
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(PROCESS_WAIT), std::optional<int>(0)) << "the echo host stops cleanly";
}

// A WebSocket that completes its handshake on 127.0.0.1 and then says nothing.
class IdleSocket {
public:
    explicit IdleSocket(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
            return;
        const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n";
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return;
        while (received_.find("\r\n\r\n") == std::string::npos)
            if (!read_some(PROCESS_WAIT))
                return;
        upgraded_ = received_.rfind("HTTP/1.1 101", 0) == 0;
        received_.erase(0, received_.find("\r\n\r\n") + 4);
    }
    ~IdleSocket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    IdleSocket(const IdleSocket &) = delete;
    IdleSocket &operator=(const IdleSocket &) = delete;

    bool upgraded() const { return upgraded_; }
    // Everything the host sent after the handshake once it closed the connection, or
    // nothing when it still holds it open at the deadline.
    std::optional<std::string> until_closed(std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return std::nullopt;
            if (!read_some(left))
                return received_;
        }
    }

private:
    // False once the connection has ended (or failed); true after a read or a quiet wait.
    bool read_some(std::chrono::steady_clock::duration limit)
    {
        pollfd p{fd_, POLLIN, 0};
        const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
        if (poll(&p, 1, std::max(ms, 1)) <= 0)
            return poll_timed_out_ = true;
        char chunk[512];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        received_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool upgraded_ = false;
    bool poll_timed_out_ = false;
    std::string received_;
};

// Sockets that hold every slot and never negotiate lock players out only until their
// deadline: the host then closes them and a real client gets in.
TEST(FixturePrograms, IdleSignalingSocketsLoseTheirSlots)
{
    // The host's own deadline: a shorter one would also cut off the probe's negotiation on
    // a slow build or a busy machine.
    ChildProcess host({NET_ECHO_HOST_PATH, "--port", "0"});
    ASSERT_TRUE(host.started());
    const std::optional<std::string> listening = host.read_line(PROCESS_WAIT);
    ASSERT_TRUE(listening.has_value());
    const int port = std::atoi(listening->substr(10).c_str());
    const long rss_before = resident_kib(host.pid());

    std::vector<std::unique_ptr<IdleSocket>> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<IdleSocket>(port));
        ASSERT_TRUE(idle.back()->upgraded()) << "socket " << i;
    }
    const auto start = std::chrono::steady_clock::now();
    IdleSocket newcomer(port);
    const std::optional<std::string> refused = newcomer.until_closed(start + PROCESS_WAIT);
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find("full\n"), std::string::npos) << "all 64 slots are held";

    double longest_ms = 0;
    for (auto &socket : idle) {
        ASSERT_TRUE(socket->until_closed(start + PROCESS_WAIT).has_value()) << "an idle socket kept its slot";
        longest_ms = std::max(
            longest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const long rss_after = resident_kib(host.pid());
    std::printf("{\"idle_sockets\":64,\"all_closed_after_ms\":%.0f,\"host_rss_kib\":{\"before\":%ld,\"after\":%ld}}\n",
                longest_ms, rss_before, rss_after);

    ChildProcess probe({NET_PROBE_CLIENT_PATH, "--url", "ws://127.0.0.1:" + std::to_string(port) + "/", "--count", "5",
                        "--timeout", "30"});
    const std::optional<std::string> report = probe.read_line(PROCESS_WAIT);
    ASSERT_TRUE(report.has_value());
    EXPECT_NE(report->find("\"result\":\"ok\""), std::string::npos) << *report;
    EXPECT_EQ(probe.wait(PROCESS_WAIT), std::optional<int>(0));
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(PROCESS_WAIT), std::optional<int>(0));
}

// A client killed without a word (no close of any kind) must free its slot soon, or a
// player rejoining a full host is told "full" meanwhile: the host learns it from the
// transport's dead-peer detection and hands out the close.
TEST(FixturePrograms, KilledClientsSlotIsFreedSoon)
{
    constexpr double FREED_WITHIN_MS = 11000;
    ChildProcess host({NET_ECHO_HOST_PATH, "--port", "0", "--events", "1"});
    ASSERT_TRUE(host.started());
    const std::optional<std::string> listening = host.read_line(PROCESS_WAIT);
    ASSERT_TRUE(listening.has_value());
    const std::string url = "ws://127.0.0.1:" + listening->substr(10) + "/";

    ChildProcess probe({NET_PROBE_CLIENT_PATH, "--url", url, "--count", "1000000", "--timeout", "60"});
    ASSERT_TRUE(probe.started());
    ASSERT_EQ(host.read_line(PROCESS_WAIT), std::optional<std::string>("open 0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // echoes flowing both ways
    const auto killed = std::chrono::steady_clock::now();
    probe.signal(SIGKILL);
    ASSERT_EQ(probe.wait(PROCESS_WAIT), std::optional<int>(128 + SIGKILL));
    const std::optional<std::string> closed = host.read_line(PROCESS_WAIT);
    const double freed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed).count();
    std::printf("{\"killed_client_slot_freed_ms\":%.0f}\n", freed_ms);
    ASSERT_EQ(closed, std::optional<std::string>("closed 0"));
    EXPECT_LT(freed_ms, FREED_WITHIN_MS);

    // The freed slot takes the next player.
    ChildProcess next({NET_PROBE_CLIENT_PATH, "--url", url, "--count", "5", "--timeout", "30"});
    EXPECT_EQ(host.read_line(PROCESS_WAIT), std::optional<std::string>("open 0"));
    EXPECT_EQ(next.wait(PROCESS_WAIT), std::optional<int>(0));
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(PROCESS_WAIT), std::optional<int>(0));
}

TEST(FixturePrograms, ProbeFailsWhenNobodyAnswers)
{
    ChildProcess host({NET_ECHO_HOST_PATH, "--port", "0"});
    ASSERT_TRUE(host.started());
    const std::optional<std::string> listening = host.read_line(PROCESS_WAIT);
    ASSERT_TRUE(listening.has_value());
    const std::string port = listening->substr(10);
    host.signal(SIGTERM);
    ASSERT_EQ(host.wait(PROCESS_WAIT), std::optional<int>(0));

    ChildProcess probe(
        {NET_PROBE_CLIENT_PATH, "--url", "ws://127.0.0.1:" + port + "/", "--count", "5", "--timeout", "10"});
    ASSERT_TRUE(probe.started());
    const std::optional<std::string> report = probe.read_line(PROCESS_WAIT);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->find("\"result\":\"ok\""), std::string::npos) << *report;
    EXPECT_EQ(probe.wait(PROCESS_WAIT), std::optional<int>(1));
}

} // namespace
