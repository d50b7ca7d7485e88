// Datagrams an agent sends inside a hold: they leave when the outermost hold of
// their thread ends, in order, unless their agent has closed since; an agent closed
// on the holding thread sends them first. The I/O thread holds through each turn:
// what it sent leaves before it sleeps, in order, holds or not.
#include "agent_peer.h"
#include "library_environment.h"

#include "rtc/core/loop.h"
#include "rtc/ice/deferred_sends.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace rtc::ice {
namespace {

using namespace std::chrono_literals;
using testing::AgentPeer;
using Bytes = std::vector<uint8_t>;

constexpr auto limit = 10s; // loopback takes milliseconds; this only bounds a failure

// The first byte says DTLS (RFC 7983), so the receiving agent hands it over.
const Bytes first = {23, 1};
const Bytes second = {23, 2};
const Bytes marker = {23, 9};

struct SocketCase {
    const char *name;
    bool mux;
};

void PrintTo(const SocketCase &c, std::ostream *os)
{
    *os << c.name;
}

class DeferredSends : public ::testing::TestWithParam<SocketCase> {
protected:
    void SetUp() override
    {
        AgentConfig config;
        config.bind_address = "127.0.0.1";
        AgentConfig sender = config;
        sender.udp_mux = GetParam().mux;
        if (sender.udp_mux)
            sender.port_begin = sender.port_end = testing::free_udp_port();
        a = std::make_unique<AgentPeer>(sender);
        b = std::make_unique<AgentPeer>(config);
        testing::start_pair(*a, *b);
        ASSERT_TRUE(a->wait_state(AgentState::Connected, limit));
        ASSERT_TRUE(b->wait_state(AgentState::Connected, limit));
    }

    void send(const Bytes &bytes) { ASSERT_TRUE(a->agent->send(bytes.data(), bytes.size())); }

    bool b_received(size_t count)
    {
        return b->wait([count](const AgentPeer &p) { return p.received_.size() >= count; }, limit);
    }

    // Datagrams already on b's socket have been read once a task posted now has run.
    void let_b_read()
    {
        std::promise<void> ran;
        loop::post([&ran] { ran.set_value(); });
        ASSERT_EQ(ran.get_future().wait_for(limit), std::future_status::ready);
    }

    std::unique_ptr<AgentPeer> a, b;
};

TEST_P(DeferredSends, LeaveInOrderWhenTheOutermostHoldEnds)
{
    std::promise<void> queued, go;
    std::thread holder([&] {
        deferred_sends::hold();
        deferred_sends::hold();
        send(first);
        send(second);
        deferred_sends::release(); // still held by the outer hold
        queued.set_value();
        go.get_future().wait_for(limit);
        deferred_sends::release();
    });
    ASSERT_EQ(queued.get_future().wait_for(limit), std::future_status::ready);
    send(marker); // no hold on this thread: out at once, ahead of the held two
    ASSERT_TRUE(b_received(1));
    EXPECT_EQ(b->received(), std::vector<Bytes>{marker});
    go.set_value();
    holder.join();
    ASSERT_TRUE(b_received(3));
    EXPECT_EQ(b->received(), (std::vector<Bytes>{marker, first, second}));
}

TEST_P(DeferredSends, ClosingOnTheHoldingThreadSendsThemFirst)
{
    deferred_sends::hold();
    send(first);
    a->agent->close();
    deferred_sends::release();
    ASSERT_TRUE(b_received(1));
    EXPECT_EQ(b->received(), std::vector<Bytes>{first});
}

TEST_P(DeferredSends, DroppedWhenAnotherThreadClosedTheAgent)
{
    // The loop thread, which closes the agent's socket, waits meanwhile: the held
    // datagram would still find the socket open.
    std::promise<void> loop_waits, loop_go;
    std::shared_future<void> loop_released = loop_go.get_future().share();
    loop::post([&loop_waits, loop_released] {
        loop_waits.set_value();
        loop_released.wait_for(limit);
    });
    ASSERT_EQ(loop_waits.get_future().wait_for(limit), std::future_status::ready);
    std::promise<void> queued, go;
    std::thread holder([&] {
        deferred_sends::hold();
        send(first);
        queued.set_value();
        go.get_future().wait_for(limit);
        deferred_sends::release();
    });
    EXPECT_EQ(queued.get_future().wait_for(limit), std::future_status::ready);
    a->agent->close();
    go.set_value();
    holder.join();
    loop_go.set_value();
    let_b_read();
    EXPECT_TRUE(b->received().empty());
}

TEST_P(DeferredSends, SentOnTheLoopThreadLeaveBeforeItSleeps)
{
    loop::post([this] {
        send(first);
        deferred_sends::hold();
        send(second);
        deferred_sends::release(); // the turn still holds
        send(marker);
    });
    ASSERT_TRUE(b_received(3));
    EXPECT_EQ(b->received(), (std::vector<Bytes>{first, second, marker}));
}

INSTANTIATE_TEST_SUITE_P(Sockets, DeferredSends,
                         ::testing::Values(SocketCase{"OwnSocket", false}, SocketCase{"SharedPort", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace rtc::ice
