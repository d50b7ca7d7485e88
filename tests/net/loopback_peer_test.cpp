// Client and host in one process, connected by real peer connections over loopback:
// open on both sides, traffic both ways on both channels, reconnect, kick, disconnect.
#include "local_context.h"
#include "loopback_support.h"
#include "net/net.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using PollFn = bool (*)(NetMessage *);

// Copies the bytes because a polled message's data is only valid until the next poll.
Polled copy_of(const NetMessage &m)
{
    return {m.type, m.peer, m.channel, m.data ? std::vector<uint8_t>(m.data, m.data + m.len) : std::vector<uint8_t>{},
            m.data != nullptr};
}

// Polls until an event that matches arrives (others are kept in *skipped when given).
std::optional<Polled> await_event(PollFn poll, const std::function<bool(const Polled &)> &match,
                                  std::vector<Polled> *skipped = nullptr)
{
    std::optional<Polled> found;
    NetMessage m;
    // Gives nothing when wait_until gives up before a match.
    wait_until([&] {
        while (poll(&m)) {
            Polled p = copy_of(m);
            if (match(p)) {
                found = std::move(p);
                // Returning at the match leaves later events queued for the next caller.
                return true;
            }
            // Without skipped, events that do not match are dropped.
            if (skipped)
                skipped->push_back(std::move(p));
        }
        return false;
    });
    return found;
}

auto of_type(int32_t type)
{
    return [type](const Polled &p) { return p.type == type; };
}

std::vector<uint8_t> bytes_of(const std::string &s)
{
    return {s.begin(), s.end()};
}

class LoopbackPeer : public testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 for signaling and ICE; the URL is built from the port the library reports.
        const HostConfig cfg{0, 0, nullptr, nullptr};
        ASSERT_TRUE(host_start(&cfg));
        url_ = loopback_url(rtcGetWebSocketServerPort(host_net.ws_server));
    }
    void TearDown() override
    {
        net_disconnect();
        host_stop();
        NetMessage m;
        // Polls the host until empty, then the client, and repeats until both are empty, so no
        // event reaches the next test.
        while (host_poll(&m) || net_poll(&m)) {
        }
    }

    // Connects the client and returns the host's peer number once both sides are open;
    // what each side hands out before its open goes to *skipped.
    int connect_both(std::vector<Polled> *skipped = nullptr)
    {
        // -1, -2 and -3 tell which step failed: connect, the client's open, the host's open; tests
        // print the number.
        if (!net_connect(url_.c_str()))
            return -1;
        // The client's open is awaited first; the host's events before its own open also go to
        // skipped.
        if (!await_event(net_poll, of_type(NET_EVENT_OPEN), skipped))
            return -2;
        const std::optional<Polled> open = await_event(host_poll, of_type(NET_EVENT_OPEN), skipped);
        return open ? open->peer : -3;
    }

    // "fast" may drop; on loopback a few tries are plenty.
    static std::optional<Polled> send_fast_until_received(const std::function<bool()> &send, PollFn poll)
    {
        // At most 20 sends of 250 ms each: about 5 s before giving up.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!send())
                return std::nullopt;
            std::optional<Polled> got;
            NetMessage m;
            wait_until(
                [&] {
                    // Events other than a fast message are polled and dropped here.
                    while (poll(&m))
                        if (m.type == NET_EVENT_MESSAGE && m.channel == CHANNEL_FAST) {
                            got = copy_of(m);
                            return true;
                        }
                    return false;
                },
                std::chrono::milliseconds(250));
            if (got)
                return got;
        }
        return std::nullopt;
    }

    std::string url_;
};

TEST_F(LoopbackPeer, OpenOnBothSidesAndMessagesBothWaysOnBothChannels)
{
    const int peer = connect_both();
    ASSERT_GE(peer, 0) << "connection step " << peer;

    const std::vector<uint8_t> up = bytes_of("hello host");
    ASSERT_TRUE(net_send(CHANNEL_RELIABLE, up.data(), static_cast<int32_t>(up.size())));
    const std::optional<Polled> at_host = await_event(host_poll, of_type(NET_EVENT_MESSAGE));
    ASSERT_TRUE(at_host.has_value());
    EXPECT_EQ(at_host->peer, peer);
    EXPECT_EQ(at_host->channel, CHANNEL_RELIABLE);
    EXPECT_EQ(at_host->bytes, up);

    const std::vector<uint8_t> down = {0, 1, 2, 255};
    ASSERT_TRUE(host_send(peer, CHANNEL_RELIABLE, down.data(), 4));
    const std::optional<Polled> at_client = await_event(net_poll, of_type(NET_EVENT_MESSAGE));
    ASSERT_TRUE(at_client.has_value());
    // On the client the one connection to the host is always peer 0.
    EXPECT_EQ(at_client->peer, 0);
    EXPECT_EQ(at_client->channel, CHANNEL_RELIABLE);
    EXPECT_EQ(at_client->bytes, down);

    const std::vector<uint8_t> input = {9, 8, 7};
    const std::optional<Polled> fast_up =
        send_fast_until_received([&] { return net_send(CHANNEL_FAST, input.data(), 3); }, host_poll);
    ASSERT_TRUE(fast_up.has_value());
    EXPECT_EQ(fast_up->bytes, input);
    EXPECT_EQ(fast_up->peer, peer);
    const std::optional<Polled> fast_down =
        send_fast_until_received([&] { return host_send(peer, CHANNEL_FAST, input.data(), 3); }, net_poll);
    ASSERT_TRUE(fast_down.has_value());
    EXPECT_EQ(fast_down->bytes, input);

    // An empty message is delivered as such.
    ASSERT_TRUE(net_send(CHANNEL_RELIABLE, nullptr, 0));
    const std::optional<Polled> empty = await_event(host_poll, of_type(NET_EVENT_MESSAGE));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->bytes.empty());
}

TEST_F(LoopbackPeer, ReconnectDiscardsEverythingOfTheOldConnection)
{
    const int old_peer = connect_both();
    ASSERT_GE(old_peer, 0) << "connection step " << old_peer;
    const std::vector<uint8_t> old_bytes = bytes_of("old");
    // Five reliable messages the client never polls before reconnecting.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(host_send(old_peer, CHANNEL_RELIABLE, old_bytes.data(), 3));
    // Let the old messages reach the client's queue before it reconnects.
    ASSERT_TRUE(wait_until([] {
        // Read under the queue's mutex, since pushes can happen while the test checks.
        pthread_mutex_lock(&client_net.queue.mutex);
        const int queued = client_net.queue.count;
        pthread_mutex_unlock(&client_net.queue.mutex);
        return queued >= 5;
    }));

    ASSERT_TRUE(net_connect(url_.c_str()));
    std::vector<Polled> before_open;
    ASSERT_TRUE(await_event(net_poll, of_type(NET_EVENT_OPEN), &before_open).has_value());
    // The old queued messages and the old close are gone before the new open.
    EXPECT_TRUE(before_open.empty()) << "nothing of the old connection is handed out";

    // The host sees the new peer open and the old one go, in either order.
    std::optional<int> new_peer;
    bool old_closed = false;
    NetMessage m;
    ASSERT_TRUE(wait_until([&] {
        while (host_poll(&m)) {
            if (m.type == NET_EVENT_OPEN)
                new_peer = m.peer;
            if (m.type == NET_EVENT_CLOSED && m.peer == old_peer)
                old_closed = true;
        }
        return new_peer && old_closed;
    })) << "new peer open: "
        << new_peer.has_value() << ", old peer closed: " << old_closed;
    // The host admits the newcomer before it frees the old slot, so the numbers differ.
    EXPECT_NE(*new_peer, old_peer) << "the old slot is still held when the newcomer arrives";

    const std::vector<uint8_t> fresh = bytes_of("new");
    ASSERT_TRUE(host_send(*new_peer, CHANNEL_RELIABLE, fresh.data(), 3));
    // The first message must be the fresh one: a leftover "old" would come out ahead of it.
    const std::optional<Polled> got = await_event(net_poll, of_type(NET_EVENT_MESSAGE));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, fresh);
}

TEST_F(LoopbackPeer, KickClosesBothSides)
{
    const int peer = connect_both();
    ASSERT_GE(peer, 0) << "connection step " << peer;
    host_kick(peer);
    const std::optional<Polled> at_host = await_event(host_poll, of_type(NET_EVENT_CLOSED));
    ASSERT_TRUE(at_host.has_value());
    EXPECT_EQ(at_host->peer, peer);
    const uint8_t byte = 1;
    // A kicked peer is refused at once, before the client has seen its close.
    EXPECT_FALSE(host_send(peer, CHANNEL_RELIABLE, &byte, 1));
    EXPECT_TRUE(await_event(net_poll, of_type(NET_EVENT_CLOSED)).has_value());
    EXPECT_FALSE(net_send(CHANNEL_RELIABLE, &byte, 1));
}

TEST_F(LoopbackPeer, ClientDisconnectClosesTheHostsPeer)
{
    const int peer = connect_both();
    ASSERT_GE(peer, 0) << "connection step " << peer;
    net_disconnect();
    const std::optional<Polled> at_host = await_event(host_poll, of_type(NET_EVENT_CLOSED));
    ASSERT_TRUE(at_host.has_value());
    EXPECT_EQ(at_host->peer, peer);
    NetMessage m;
    // The host's close reaches only the host; the client's own queue stays empty.
    EXPECT_FALSE(net_poll(&m)) << "a disconnect queues nothing for the client";
}

// Messages the host never polled before it stopped must not surface after a restart,
// when a new client may well hold the same slot number.
TEST_F(LoopbackPeer, RestartedHostSeesNothingOfTheLastRun)
{
    const int old_peer = connect_both();
    ASSERT_GE(old_peer, 0) << "connection step " << old_peer;
    const std::vector<uint8_t> stale = bytes_of("from the last run");
    // These reach the host's queue and are never polled before the stop.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(net_send(CHANNEL_RELIABLE, stale.data(), static_cast<int32_t>(stale.size())));
    ASSERT_TRUE(wait_until([] {
        pthread_mutex_lock(&host_net.queue.mutex);
        const int queued = host_net.queue.count;
        pthread_mutex_unlock(&host_net.queue.mutex);
        return queued >= 5;
    }));

    host_stop(); // also ends the client's objects: the library is cleaned up
    const HostConfig cfg{0, 0, nullptr, nullptr};
    ASSERT_TRUE(host_start(&cfg));
    // A new port, since the host restarts on port 0.
    url_ = loopback_url(rtcGetWebSocketServerPort(host_net.ws_server));
    std::vector<Polled> skipped;
    const int new_peer = connect_both(&skipped);
    ASSERT_GE(new_peer, 0) << "connection step " << new_peer;
    // The same slot number means a stale event could not be told apart by peer alone.
    EXPECT_EQ(new_peer, old_peer) << "the first slot again, with the same number";

    const std::vector<uint8_t> fresh = bytes_of("this run");
    ASSERT_TRUE(net_send(CHANNEL_RELIABLE, fresh.data(), static_cast<int32_t>(fresh.size())));
    const std::optional<Polled> got = await_event(host_poll, of_type(NET_EVENT_MESSAGE), &skipped);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, fresh);
    // Every event before the fresh message lands in skipped, so any event from the last run would
    // show here.
    EXPECT_TRUE(skipped.empty()) << skipped.size() << " events of the last run came out";
}

} // namespace
