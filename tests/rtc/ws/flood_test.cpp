// Attacks on our WebSocket server from raw TCP clients, each bounded in count and
// time: a ping flood from a peer that never reads, messages faster than the
// application takes them, and half-open handshakes (slowloris). Run inside a network
// namespace of the test's own where one can be made.
#include "rtc/rtc.h"
#include "rtc/ws/frame.h"
#include "rtc/ws/handshake.h"
#include "rtc/ws/server.h"
#include "raw_client.h"
#include "support/own_network_namespace.h"
#include "waiter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

[[maybe_unused]] ::testing::Environment *const own_network_namespace =
    ::testing::AddGlobalTestEnvironment(new test_support::OwnNetworkNamespace);

using namespace std::chrono_literals;
using rtc::ws::Opcode;
using rtc_test::Event;
using rtc_test::RawClient;
using rtc_test::Waiter;

void watch(int id, Waiter &waiter)
{
    rtcSetUserPointer(id, &waiter);
    rtcSetOpenCallback(id, rtc_test::on_open);
    rtcSetClosedCallback(id, rtc_test::on_closed);
    rtcSetErrorCallback(id, rtc_test::on_error);
    rtcSetMessageCallback(id, rtc_test::on_message);
}

void echo_message(int id, const char *data, int size, void *)
{
    rtcSendMessage(id, data, size);
}
void echo_client(int, int ws, void *)
{
    rtcSetMessageCallback(ws, echo_message);
}

class FloodTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rtcWsServerConfiguration config{};
        server_ = rtcCreateWebSocketServer(&config, echo_client);
        ASSERT_GE(server_, 0);
        port_ = static_cast<uint16_t>(rtcGetWebSocketServerPort(server_));
    }
    void TearDown() override { rtcCleanup(); }

    // A well-behaved client of ours: opens and gets its message echoed.
    void expect_served()
    {
        Waiter waiter;
        int ws = rtcCreateWebSocket(("ws://127.0.0.1:" + std::to_string(port_) + "/").c_str());
        ASSERT_GE(ws, 0);
        watch(ws, waiter);
        ASSERT_TRUE(waiter.wait_count(Event::Open, 1)) << "a real client is not served";
        ASSERT_EQ(rtcSendMessage(ws, "still here", -1), RTC_ERR_SUCCESS);
        EXPECT_TRUE(waiter.wait_count(Event::Text, 1));
        rtcDeleteWebSocket(ws);
    }

    int server_ = -1;
    uint16_t port_ = 0;
};

// Pongs for a peer that never reads: only the newest is kept while earlier bytes
// wait, so what it gets back is the socket buffers' worth plus one pong, not one
// pong per ping.
TEST_F(FloodTest, PingFloodFromAPeerThatNeverReadsIsAnsweredByOnePongAtATime)
{
    RawClient flooder(port_, "127.0.0.1", 4096);
    ASSERT_TRUE(flooder.connected() && flooder.upgrade());
    constexpr size_t pings = 128 * 1024;
    auto ping = RawClient::frame(Opcode::Ping, std::string(rtc::ws::max_control_payload, 'p'));
    std::vector<uint8_t> burst;
    for (size_t i = 0; i < 256; ++i)
        burst.insert(burst.end(), ping.begin(), ping.end());
    for (size_t sent = 0; sent < pings; sent += 256)
        ASSERT_TRUE(flooder.send_all(burst.data(), burst.size()));
    auto last = RawClient::frame(Opcode::Ping, "last");
    ASSERT_TRUE(flooder.send_all(last.data(), last.size()));
    expect_served();

    // Now read it all: the pong of "last" ends it.
    std::vector<uint8_t> received;
    std::string tail_marker = "last";
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!flooder.wait_readable(1000))
            continue;
        uint8_t chunk[65536];
        ssize_t got = ::recv(flooder.fd(), chunk, sizeof chunk, 0);
        ASSERT_GT(got, 0);
        received.insert(received.end(), chunk, chunk + got);
        if (received.size() >= 6 && std::string(received.end() - 4, received.end()) == tail_marker &&
            received[received.size() - 6] == 0x8A)
            break;
    }
    ASSERT_GE(received.size(), 6u);
    EXPECT_EQ(std::string(received.end() - 4, received.end()), tail_marker) << "the newest ping is answered";
    size_t ping_bytes = pings * ping.size();
    EXPECT_LT(received.size(), ping_bytes / 2) << "pongs were queued for every ping";
}

// Half-open upgrades from one address or from many: the server sheds the oldest
// of them, so a real client arriving afterwards is still served.
TEST(Slowloris, HalfOpenHandshakesDoNotLockOutARealClient)
{
    constexpr size_t stalled_count = 1100; // past max_pending_handshakes
    struct Case {
        const char *name;
        int sources; // 1: all from 127.0.0.1, the real client's own address
        size_t least_dropped;
    } cases[] = {
        {"one address", 1, stalled_count - rtc::ws::max_pending_per_source},
        {"64 addresses", 64, stalled_count - rtc::ws::max_pending_handshakes},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rtcWsServerConfiguration config{};
        int server = rtcCreateWebSocketServer(&config, echo_client);
        ASSERT_GE(server, 0);
        auto port = static_cast<uint16_t>(rtcGetWebSocketServerPort(server));
        std::vector<std::unique_ptr<RawClient>> stalled;
        for (size_t i = 0; i < stalled_count; ++i) {
            std::string source = c.sources == 1 ? "127.0.0.1" : "127.0.0." + std::to_string(2 + i % c.sources);
            stalled.push_back(std::make_unique<RawClient>(port, source.c_str()));
            ASSERT_TRUE(stalled.back()->connected());
            ASSERT_TRUE(stalled.back()->send_all("GET / HTTP/1.1\r\n", 16)); // and never the rest
        }

        Waiter waiter;
        int ws = rtcCreateWebSocket(("ws://127.0.0.1:" + std::to_string(port) + "/").c_str());
        watch(ws, waiter);
        EXPECT_TRUE(waiter.wait_count(Event::Open, 1)) << "a real client is locked out";

        // The shed ones see the server end their connection.
        size_t dropped = 0;
        std::vector<bool> seen(stalled.size(), false);
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (dropped < c.least_dropped && std::chrono::steady_clock::now() < deadline) {
            for (size_t i = 0; i < stalled.size(); ++i) {
                char byte;
                if (!seen[i] && ::recv(stalled[i]->fd(), &byte, 1, MSG_DONTWAIT) == 0) {
                    seen[i] = true;
                    ++dropped;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_GE(dropped, c.least_dropped);
        rtcCleanup();
    }
}

// The application's message callback is stuck: once message_backlog_limit bytes wait
// for it the server stops reading, so TCP holds the sender back instead of our memory
// growing; when the callback moves again every message arrives, whole and in order.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    size_t messages = 0;
    bool in_order = true;
};
Gate gate;

void gated_message(int, const char *data, int size, void *)
{
    std::unique_lock lock(gate.mutex);
    gate.changed.wait_for(lock, 30s, [] { return gate.open; });
    gate.in_order = gate.in_order && size > 0 && static_cast<uint8_t>(data[0]) == (gate.messages & 0xFF);
    ++gate.messages;
    gate.changed.notify_all();
}
void gated_client(int, int ws, void *)
{
    rtcSetMessageCallback(ws, gated_message);
}

TEST(BackPressure, MessagesFasterThanTheCallbackHoldTheSenderBackAndArriveWhole)
{
    constexpr size_t message_bytes = 64 * 1024, message_count = 1024; // 64 MiB offered
    int server = rtcCreateWebSocketServer(nullptr, gated_client);
    ASSERT_GE(server, 0);
    RawClient sender(static_cast<uint16_t>(rtcGetWebSocketServerPort(server)));
    ASSERT_TRUE(sender.connected() && sender.upgrade());

    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < message_count; ++i)
        frames.push_back(RawClient::frame(Opcode::Binary, std::string(message_bytes, static_cast<char>(i & 0xFF))));
    // Send without blocking until the server stops taking bytes for half a second.
    size_t frame = 0, offset = 0, sent = 0;
    while (frame < frames.size()) {
        ssize_t n = ::send(sender.fd(), frames[frame].data() + offset, frames[frame].size() - offset,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            offset += static_cast<size_t>(n);
            if (offset == frames[frame].size())
                ++frame, offset = 0;
            continue;
        }
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
        pollfd pfd{sender.fd(), POLLOUT, 0};
        if (::poll(&pfd, 1, 500) == 0)
            break;
    }
    EXPECT_LT(sent, message_count * message_bytes / 2) << "the server read everything into its callback queue";

    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
        gate.changed.notify_all();
    }
    for (; frame < frames.size(); ++frame, offset = 0)
        ASSERT_TRUE(sender.send_all(frames[frame].data() + offset, frames[frame].size() - offset));
    std::unique_lock lock(gate.mutex);
    EXPECT_TRUE(gate.changed.wait_for(lock, 30s, [] { return gate.messages == message_count; })) << gate.messages;
    EXPECT_TRUE(gate.in_order);
    lock.unlock();
    rtcCleanup();
}

} // namespace
