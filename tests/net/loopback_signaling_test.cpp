// The host's signaling server and the health check over real WebSockets on loopback.
#include "loopback_support.h"
#include "net/net.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace {

// Each test starts its own host on a port the host reports back, and reaches the host only through
// real WebSockets on 127.0.0.1. `clients_` owns the raw sockets so that `TearDown` can shut
// everything down in one fixed order.
class LoopbackSignaling : public testing::Test {
protected:
    void TearDown() override
    {
        // Deleting the raw sockets first means their closes reach the host while it is still
        // running.
        for (auto &client : clients_)
            client->close();
        net_disconnect();
        // `host_stop` must come before `clients_.clear()`: the `RawClient` callbacks hold a raw
        // pointer to their client, and no callback may run once a client is freed.
        host_stop(); // cleans the library up: no callback runs after this
        NetMessage m;
        // Drains whatever the host and client queues still hold, so the next test's first poll
        // sees only its own events.
        while (host_poll(&m) || net_poll(&m)) {
        }
        clients_.clear();
    }

    static int start_host()
    {
        const HostConfig cfg{0, 0, nullptr, nullptr};
        if (!host_start(&cfg))
            return -1;
        // Returns the port the server actually bound, or -1 when `host_start` fails; every test's
        // `ASSERT_GT(port, 0)` catches the failure case.
        return rtcGetWebSocketServerPort(host_net.ws_server);
    }

    RawClient &raw_client(int port)
    {
        // Each client lives behind a `unique_ptr`, so its address stays fixed while the vector
        // grows; the library's callbacks get that address as their user pointer.
        clients_.push_back(std::make_unique<RawClient>(port));
        return *clients_.back();
    }

    // Polls the host until an event comes out or the wait runs out.
    static std::optional<NetMessage> next_host_event()
    {
        NetMessage m{};
        if (wait_until([&] { return host_poll(&m); }))
            return m;
        return std::nullopt;
    }

    std::vector<std::unique_ptr<RawClient>> clients_;
};

TEST_F(LoopbackSignaling, PingIsAnsweredPong)
{
    const int port = start_host();
    ASSERT_GT(port, 0);
    RawClient &a = raw_client(port);
    ASSERT_TRUE(wait_until([&] { return a.is_open(); }));
    // An open client socket alone is not enough here: the test also waits until the host has given
    // it a slot before sending.
    ASSERT_TRUE(wait_until([] { return slots_in_use(&host_net) == 1; }));
    // A length of -1 sends the string up to its NUL as a text message.
    EXPECT_EQ(rtcSendMessage(a.id(), "ping", -1), 0);
    ASSERT_TRUE(wait_until([&] { return !a.texts().empty(); }));
    EXPECT_EQ(a.texts(), std::vector<std::string>{"pong"});
}

TEST_F(LoopbackSignaling, SixtyFourAtOnceThenFullThenLowestFreeSlot)
{
    const int port = start_host();
    ASSERT_GT(port, 0);
    for (int i = 0; i < MAX_PEERS; ++i)
        raw_client(port);
    ASSERT_TRUE(wait_until([] { return slots_in_use(&host_net) == MAX_PEERS; }))
        << slots_in_use(&host_net) << " slots taken";

    RawClient &late = raw_client(port);
    // The 65th connection finds every slot taken; it gets exactly one text, "full\n", then a
    // close, and the count stays at `MAX_PEERS`.
    ASSERT_TRUE(wait_until([&] { return late.is_closed(); }));
    EXPECT_EQ(late.texts(), std::vector<std::string>{"full\n"});
    EXPECT_EQ(slots_in_use(&host_net), MAX_PEERS);

    // Two leave; their closes free two slots, and the next newcomer takes the lower one.
    clients_[5]->close();
    clients_[40]->close();
    std::vector<int> freed;
    // The two `CLOSED` events may come in either order, so the peers are collected and the lower
    // slot is found with `min`.
    for (int i = 0; i < 2; ++i) {
        const std::optional<NetMessage> m = next_host_event();
        ASSERT_TRUE(m.has_value());
        ASSERT_EQ(m->type, NET_EVENT_CLOSED);
        freed.push_back(m->peer);
    }
    const int lowest = std::min(freed[0], freed[1]);
    // The generation is read after the close has been polled, so the check at the end shows that
    // taking the slot again does not change it a second time.
    const uint32_t generation = peer_snapshot(&host_net, lowest).generation;
    EXPECT_EQ(peer_snapshot(&host_net, lowest).in_use, 0);
    raw_client(port);
    // `MAX_PEERS - 1`, because only one of the two freed slots is filled again.
    ASSERT_TRUE(wait_until([] { return slots_in_use(&host_net) == MAX_PEERS - 1; }));
    const Peer taken = peer_snapshot(&host_net, lowest);
    EXPECT_EQ(taken.in_use, 1);
    EXPECT_EQ(taken.generation, generation) << "a close that was polled already advanced it";
    EXPECT_GE(taken.ws, 0);
}

// The address a real socket comes from reaches the host's count: with loopback counted
// and a share of two, the third socket from 127.0.0.1 is told "full" and closed.
TEST_F(LoopbackSignaling, OneAddressPastItsShareIsToldFull)
{
    // Works as a guard: it sets two fields of the global `host_net` and puts them back even when
    // an `ASSERT` leaves the test early, so later tests see the defaults.
    struct CountLoopback {
        CountLoopback()
        {
            host_net.limit_loopback_sources = true;
            host_net.slots_per_source_max = 2;
        }
        ~CountLoopback()
        {
            host_net.limit_loopback_sources = false;
            host_net.slots_per_source_max = SLOTS_PER_SOURCE_MAX;
        }
    } count_loopback;
    const int port = start_host();
    ASSERT_GT(port, 0);
    raw_client(port);
    raw_client(port);
    ASSERT_TRUE(wait_until([] { return slots_in_use(&host_net) == 2; }));
    RawClient &third = raw_client(port);
    ASSERT_TRUE(wait_until([&] { return third.is_closed(); }));
    EXPECT_EQ(third.texts(), std::vector<std::string>{"full\n"});
    EXPECT_EQ(slots_in_use(&host_net), 2);
}

TEST_F(LoopbackSignaling, KickOfANegotiatingPeerClosesItsSocket)
{
    const int port = start_host();
    ASSERT_GT(port, 0);
    RawClient &a = raw_client(port);
    ASSERT_TRUE(wait_until([] { return slots_in_use(&host_net) == 1; }));
    // The second kick lands on a slot the first kick already ended; it must not queue a second
    // close.
    host_kick(0);
    host_kick(0);
    const std::optional<NetMessage> m = next_host_event();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->type, NET_EVENT_CLOSED);
    EXPECT_EQ(m->peer, 0);
    EXPECT_TRUE(wait_until([&] { return a.is_closed(); })) << "deleting the host's socket ends the client's";
    NetMessage more;
    EXPECT_FALSE(host_poll(&more)) << "one close for two kicks";
}

TEST_F(LoopbackSignaling, StartOnATakenPortFailsAndStopCopes)
{
    const int port = start_host();
    ASSERT_GT(port, 0);
    // Built while the first host still holds the port, so it names a port known to be free for the
    // blocker to take right after `host_stop`.
    const HostConfig again{static_cast<uint16_t>(port), 0, nullptr, nullptr};
    host_stop();
    // Another server holds the port now.
    const rtcWsServerConfiguration other{static_cast<uint16_t>(port), false, nullptr, nullptr, nullptr, nullptr, 0, 0};
    // The blocker deletes each incoming socket at once; its only job is to keep the port bound.
    const int blocker = rtcCreateWebSocketServer(&other, [](int, int ws, void *) { rtcDeleteWebSocket(ws); });
    ASSERT_GE(blocker, 0);
    EXPECT_FALSE(host_start(&again));
    host_stop(); // no server to delete; cleans the blocker up too
    EXPECT_GT(start_host(), 0) << "the transport works again after a failed start";
}

TEST_F(LoopbackSignaling, ClientReportsOneCloseWhenNobodyListens)
{
    // Held for the whole test, so the port stays bound but never listens, and the connect must
    // fail.
    const ClosedTcpPort closed;
    const uint16_t port = closed.port();
    ASSERT_GT(port, 0);
    // Stderr is captured around the wait, because the error line is printed from the library's
    // thread during the connect attempt.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(net_connect(loopback_url(port).c_str()));
    NetMessage m{};
    const bool got = wait_until([&] { return net_poll(&m); });
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got);
    EXPECT_EQ(m.type, NET_EVENT_CLOSED);
    EXPECT_EQ(m.peer, 0);
    EXPECT_NE(printed.find("net: signaling error: "), std::string::npos);
    // The failed connect must give its client slot back, and must also report exactly one close.
    EXPECT_EQ(client_net.peers[0].in_use, 0);
}

TEST_F(LoopbackSignaling, HealthCheckAgainstARunningHost)
{
    const int port = start_host();
    ASSERT_GT(port, 0);
    EXPECT_EQ(healthcheck(static_cast<uint16_t>(port)), 0);
}

TEST_F(LoopbackSignaling, HealthCheckWithNothingListening)
{
    const int port = start_host(); // a success first: it must not carry over
    ASSERT_GT(port, 0);
    ASSERT_EQ(healthcheck(static_cast<uint16_t>(port)), 0);
    const ClosedTcpPort closed;
    const uint16_t unused = closed.port();
    ASSERT_GT(unused, 0);
    // 1 is the unhealthy result; the earlier 0 on another port must not leak into this call.
    EXPECT_EQ(healthcheck(unused), 1);
}

// A server that answers "ping" with the given text instead of "pong".
std::atomic<const char *> wrong_answer{""};

// Gives every incoming socket a reply of `wrong_answer`, whatever text it receives; the value is
// atomic because the reply is sent from the library's thread.
void answer_wrongly(int, int ws, void *)
{
    rtcSetMessageCallback(ws, [](int id, const char *, int, void *) { rtcSendMessage(id, wrong_answer.load(), -1); });
}

class HealthCheckWrongAnswer : public LoopbackSignaling, public testing::WithParamInterface<const char *> {};

TEST_P(HealthCheckWrongAnswer, IsNotHealthy)
{
    wrong_answer.store(GetParam());
    // A zero-initialised configuration, whose port 0 is resolved by reading back the actual port
    // below.
    const rtcWsServerConfiguration config{};
    const int server = rtcCreateWebSocketServer(&config, answer_wrongly);
    ASSERT_GE(server, 0);
    const int port = rtcGetWebSocketServerPort(server);
    EXPECT_EQ(healthcheck(static_cast<uint16_t>(port)), 1);
    rtcDeleteWebSocketServer(server);
}

// A trailing newline and a change of case are both near misses, so `healthcheck` is expected to
// reject anything but the exact reply.
INSTANTIATE_TEST_SUITE_P(Answers, HealthCheckWrongAnswer, testing::Values("pong\n", "PONG"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // Test names follow the order of the values, index 0 first.
                             return info.index == 0 ? std::string("pong_with_lf") : std::string("capitals");
                         });

} // namespace
