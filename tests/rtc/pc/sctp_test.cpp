// Two SCTP associations in one process joined by an in-memory packet pipe. The
// test moves usrsctp's clock itself, 10 ms per idle step, so loss recovery is
// exercised without waiting in real time.
#include "rtc/pc/sctp_transport.h"

#include <gtest/gtest.h>
#include <usrsctp.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <thread>

namespace rtc::pc {
namespace {

using Packet = std::vector<uint8_t>;

struct Received {
    uint16_t stream;
    uint32_t ppid;
    std::string data;
};

struct End {
    std::unique_ptr<SctpTransport> sctp;
    bool connected = false;
    std::string closed;
    std::vector<Received> received;
    std::vector<uint16_t> resets;
};

// RFC 4960 section 3: the first chunk type follows the 12-byte common header.
bool is_init(const Packet &p)
{
    return p.size() > 12 && p[12] == 1;
}

// The first chunk is DATA (RFC 4960 section 3.3.1).
bool is_data(const Packet &p)
{
    return p.size() > 12 && p[12] == 0;
}

class SctpPair : public ::testing::Test {
protected:
    // May drop a packet: true keeps it.
    std::function<bool(bool from_a, const Packet &)> keep = [](bool, const Packet &) { return true; };

    void SetUp() override
    {
        make(a, true);
        make(b, false);
    }

    void make(End &e, bool is_a)
    {
        SctpCallbacks cb;
        cb.send_packet = [this, is_a](const uint8_t *data, size_t size) {
            Packet p(data, data + size);
            if (keep(is_a, p))
                wire.push_back({!is_a, p});
        };
        cb.on_connected = [&e] { e.connected = true; };
        cb.on_message = [&e](uint16_t stream, uint32_t ppid, const uint8_t *data, size_t size) {
            e.received.push_back({stream, ppid, std::string(data, data + size)});
        };
        cb.on_stream_reset = [&e](uint16_t stream) { e.resets.push_back(stream); };
        cb.on_closed = [&e](const std::string &reason) { e.closed = reason; };
        e.sctp = std::make_unique<SctpTransport>(5000, 5000, cb);
    }

    // usrsctp stamps what it sends with the wall clock, and a time-out resends only
    // chunks sent at least its RTT estimate ago by that clock: a test of how soon a
    // loss is recovered runs usrsctp's timers on the wall clock too, as the ticker
    // does. Time spent delivering packets then counts as well, or a loaded machine
    // would stretch the RTT samples but not the time-outs.
    bool real_clock = false;
    std::chrono::steady_clock::time_point real_last = std::chrono::steady_clock::now();

    uint32_t next_step_ms()
    {
        if (!real_clock) {
            real_last = std::chrono::steady_clock::now();
            return sctp_timer_tick_ms;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(sctp_timer_tick_ms));
        auto passed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - real_last);
        real_last += passed;
        return uint32_t(passed.count());
    }

    // Delivers packets, or lets time pass when none is in flight (10 ms a step, or
    // what passed on the wall clock), until `done` or 12,000 such steps.
    bool run(const std::function<bool()> &done)
    {
        for (int idle_steps = 0; idle_steps < 12000;) {
            if (done())
                return true;
            if (wire.empty()) {
                const uint32_t step = next_step_ms();
                SctpTransport::handle_timers(step);
                elapsed_ms += step;
                ++idle_steps;
                continue;
            }
            auto [to_a, p] = wire.front();
            wire.pop_front();
            (to_a ? a : b).sctp->handle_packet(p.data(), p.size());
        }
        return done();
    }

    bool connect()
    {
        a.sctp->start();
        b.sctp->start();
        return run([&] { return a.connected && b.connected; });
    }

    // T3 data time-outs of the whole stack so far: one process, one stack.
    static uint32_t data_timeouts()
    {
        sctpstat stats{};
        usrsctp_get_stat(&stats);
        return stats.sctps_timodata;
    }

    static bool send(End &e, uint16_t stream, const std::string &text, ChannelOptions options = {})
    {
        return e.sctp->send(stream, ppid_binary, reinterpret_cast<const uint8_t *>(text.data()), text.size(), options);
    }

    std::deque<std::pair<bool, Packet>> wire; // (to a?, packet)
    uint32_t elapsed_ms = 0;                  // simulated
    End a, b;
};

TEST_F(SctpPair, MessagesBothWaysIncludingOneLargerThanAReceiveCall)
{
    ASSERT_TRUE(connect());
    a.sctp->set_remote_max_message_size(sctp_max_message_size);
    std::string big(200 * 1024, 'x');
    for (size_t i = 0; i < big.size(); i += 997)
        big[i] = char('a' + i % 26);
    ASSERT_TRUE(send(a, 1, "hello b"));
    ASSERT_TRUE(send(a, 1, big));
    ASSERT_TRUE(send(b, 2, "hello a"));
    ASSERT_TRUE(run([&] { return a.received.size() == 1 && b.received.size() == 2; }));
    EXPECT_EQ(b.received[0].data, "hello b");
    EXPECT_EQ(b.received[0].stream, 1);
    EXPECT_EQ(b.received[0].ppid, ppid_binary);
    EXPECT_EQ(b.received[1].data, big);
    EXPECT_EQ(a.received[0].data, "hello a");
    EXPECT_EQ(a.received[0].stream, 2);
}

// The chunk types of a packet, in order (RFC 4960 section 3.2).
std::vector<uint8_t> chunk_types(const Packet &p)
{
    std::vector<uint8_t> types;
    for (size_t at = 12; at + 4 <= p.size();) {
        types.push_back(p[at]);
        size_t length = size_t(p[at + 2]) << 8 | p[at + 3];
        if (length < 4)
            break;
        at += (length + 3) & ~size_t(3);
    }
    return types;
}

// RFC 4960 section 5.1: what is sent while the association is being set up goes with
// the COOKIE ECHO, half a round trip before the association is up on this side.
TEST_F(SctpPair, AMessageSentWhileConnectingRidesWithTheCookieEcho)
{
    std::vector<std::vector<uint8_t>> from_a;
    keep = [&](bool is_a, const Packet &p) {
        if (is_a)
            from_a.push_back(chunk_types(p));
        return true;
    };
    a.sctp->start();
    ASSERT_TRUE(send(a, 1, "early"));
    b.sctp->start();
    ASSERT_TRUE(run([&] { return a.connected && b.connected && !b.received.empty(); }));
    EXPECT_EQ(b.received[0].data, "early");
    const std::vector<uint8_t> cookie_echo_with_data = {10, 0};
    EXPECT_NE(std::find(from_a.begin(), from_a.end(), cookie_echo_with_data), from_a.end());
}

TEST_F(SctpPair, ConnectsWhenThePeerNeverSendsInit)
{
    keep = [](bool from_a, const Packet &p) { return from_a || !is_init(p); };
    ASSERT_TRUE(connect());
    ASSERT_TRUE(send(b, 1, "from the passive side"));
    ASSERT_TRUE(run([&] { return !a.received.empty(); }));
    EXPECT_EQ(a.received[0].data, "from the passive side");
}

// A lost INIT makes the wait for its retransmission the first RTT sample; a DATA
// packet lost after it must still be resent within about a second.
TEST_F(SctpPair, LostInitThenALostDataPacketIsRecoveredSoon)
{
    real_clock = true;
    struct Case {
        bool drop_init_from_a, drop_init_from_b;
    };
    for (Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << "INIT lost from a: " << c.drop_init_from_a
                                        << ", from b: " << c.drop_init_from_b);
        wire.clear();
        a = End{};
        b = End{};
        make(a, true);
        make(b, false);
        bool init_lost[2] = {!c.drop_init_from_a, !c.drop_init_from_b}; // [from a, from b]: nothing to lose
        bool data_lost = false;
        keep = [&](bool from_a, const Packet &p) {
            bool &init = init_lost[from_a ? 0 : 1];
            if (is_init(p) && !init)
                return !(init = true);
            if (from_a && is_data(p) && a.connected && !data_lost)
                return !(data_lost = true);
            return true;
        };
        ASSERT_TRUE(connect());
        ASSERT_TRUE(send(a, 1, "first"));
        ASSERT_TRUE(send(a, 1, "second"));
        const uint32_t timeouts_before = data_timeouts();
        ASSERT_TRUE(run([&] { return b.received.size() == 2 || !a.closed.empty() || !b.closed.empty(); }));
        EXPECT_TRUE(data_lost);
        EXPECT_EQ(a.closed, "");
        EXPECT_EQ(b.closed, "");
        ASSERT_EQ(b.received.size(), 2u);
        EXPECT_EQ(b.received[0].data, "first");
        // Counted, not timed: on a starved machine the wall clock stretches every
        // wait, but the loss must still be resent by the first or second time-out,
        // not after a run of empty ones.
        EXPECT_LE(data_timeouts() - timeouts_before, 2u) << "resent by the second time-out at the latest";
    }
    keep = [](bool, const Packet &) { return true; };
}

// Two 64 KiB messages on an unordered channel without retransmissions, one packet of
// the first lost: that message is given up whole, and neither it nor the second holds
// up a reliable message sent after them.
TEST_F(SctpPair, LargeUnreliableMessagesDoNotHoldUpTheOthers)
{
    real_clock = true;
    ASSERT_TRUE(connect());
    a.sctp->set_remote_max_message_size(sctp_max_message_size);
    int data_packets = 0;
    keep = [&](bool from_a, const Packet &p) { return !(from_a && is_data(p) && ++data_packets == 5); };
    const ChannelOptions fast{true, ChannelOptions::Limit::Retransmits, 0};
    const std::string big(64 * 1024, 'f');
    ASSERT_TRUE(send(a, 3, big, fast));
    ASSERT_TRUE(send(a, 3, big, fast));
    ASSERT_TRUE(send(a, 1, "after"));
    const uint32_t from = elapsed_ms;
    auto arrived = [&](uint16_t stream) {
        return std::count_if(b.received.begin(), b.received.end(), [&](auto &r) { return r.stream == stream; });
    };
    ASSERT_TRUE(run([&] { return arrived(1) == 1; }));
    EXPECT_LE(elapsed_ms - from, 1500u) << "the reliable message waited for the unreliable ones";
    run([&] { return wire.empty(); });
    EXPECT_EQ(arrived(3), 1) << "the message that lost a packet is dropped whole, the other arrives";
    for (const Received &r : b.received)
        if (r.stream == 3) {
            EXPECT_EQ(r.data, big);
        }
    EXPECT_EQ(a.closed, "");
}

TEST_F(SctpPair, UnderLossReliableIsCompleteAndInOrderUnreliableDoesNotWait)
{
    // One packet in ten is lost, once the association is up. Drawn from a seeded
    // generator rather than every tenth: a strict period can lock onto the
    // protocol's own retransmission cycle and drop the same packet every round.
    std::mt19937 random(20240101);
    std::bernoulli_distribution lost(0.1);
    bool lossy = false;
    keep = [&](bool, const Packet &) { return !lossy || !lost(random); };
    ASSERT_TRUE(connect());
    lossy = true;
    constexpr int messages = 300;
    ChannelOptions fast{true, ChannelOptions::Limit::Retransmits, 0};
    for (int i = 0; i < messages; ++i) {
        ASSERT_TRUE(send(a, 1, "r" + std::to_string(i)));
        ASSERT_TRUE(send(a, 3, "f" + std::to_string(i), fast));
        // Let each pair travel before the next, as a game sends one input per tick.
        run([&] { return wire.empty(); });
    }
    auto count = [&](uint16_t stream) {
        int n = 0;
        for (auto &r : b.received)
            n += r.stream == stream;
        return n;
    };
    ASSERT_TRUE(run([&] { return count(1) == messages; }));
    int next = 0;
    for (auto &r : b.received) {
        if (r.stream == 1) {
            EXPECT_EQ(r.data, "r" + std::to_string(next++));
        }
    }
    // Some fast messages are lost for good, most arrive.
    EXPECT_LT(count(3), messages);
    EXPECT_GT(count(3), messages * 7 / 10);
}

// With the retransmission time-out capped, the retransmissions run out within
// seconds (simulated), as ICE gives up on a silent peer, not after a minute.
TEST_F(SctpPair, APeerGoneSilentIsGivenUpWithinSeconds)
{
    bool silent = false;
    keep = [&](bool from_a, const Packet &) { return !(silent && !from_a); };
    ASSERT_TRUE(connect());
    silent = true;
    uint32_t from = elapsed_ms;
    ASSERT_TRUE(send(a, 1, "nobody answers"));
    ASSERT_TRUE(run([&] { return !a.closed.empty(); }));
    EXPECT_LE(elapsed_ms - from, 10000u);
}

// Resets asked for while one is in flight go out together in the next request, and
// every stream of it is reported, however many it lists.
TEST_F(SctpPair, EveryStreamResetReachesThePeer)
{
    ASSERT_TRUE(connect());
    uint16_t next = 0;
    for (uint16_t count : {2, 100, 300}) {
        SCOPED_TRACE(testing::Message() << count << " streams reset at once");
        b.resets.clear();
        std::vector<uint16_t> streams;
        for (uint16_t i = 0; i < count; ++i, next += 2)
            streams.push_back(next);
        for (uint16_t stream : streams)
            a.sctp->reset_stream(stream);
        ASSERT_TRUE(run([&] { return b.resets.size() == count; }));
        EXPECT_EQ(b.resets, streams);
    }
}

TEST_F(SctpPair, CloseReachesThePeerAndRefusesSends)
{
    ASSERT_TRUE(connect());
    a.sctp->close();
    ASSERT_TRUE(run([&] { return !b.closed.empty(); }));
    EXPECT_FALSE(send(a, 1, "late"));
}

TEST_F(SctpPair, RefusesMessagesOverThePeersLimit)
{
    ASSERT_TRUE(connect());
    a.sctp->set_remote_max_message_size(1000);
    EXPECT_FALSE(send(a, 1, std::string(1001, 'x')));
    EXPECT_TRUE(send(a, 1, std::string(1000, 'x')));
    EXPECT_FALSE(send(a, 1, std::string(sctp_max_message_size + 1, 'x')));
}

TEST_F(SctpPair, DropsAMessageOverTheReceiveLimitWholeAndKeepsTheNext)
{
    ASSERT_TRUE(connect());
    constexpr size_t limit = 100 * 1000;
    a.sctp->set_remote_max_message_size(sctp_max_message_size);
    b.sctp->set_max_receive_size(limit);
    ChannelOptions fast{true, ChannelOptions::Limit::Retransmits, 0};
    struct Case {
        size_t size;
        ChannelOptions options;
    };
    // Read in 64 KiB pieces: the limit falls inside the second piece, and the third
    // piece and the message's end come after it. A single piece over the limit is
    // the second case's first read.
    for (auto c : {Case{200 * 1000, {}}, Case{200 * 1000, fast}, Case{limit + 1, {}}, Case{limit, fast}}) {
        b.received.clear();
        ASSERT_TRUE(send(a, 1, std::string(c.size, 'x'), c.options));
        ASSERT_TRUE(send(a, 1, "next", c.options));
        ASSERT_TRUE(run([&] { return wire.empty() && !b.received.empty() && b.received.back().data == "next"; }));
        if (c.size > limit) {
            EXPECT_EQ(b.received.size(), 1u) << c.size << " bytes: part of it was delivered";
        } else {
            ASSERT_EQ(b.received.size(), 2u);
            EXPECT_EQ(b.received[0].data.size(), c.size);
        }
    }
    b.sctp->set_max_receive_size(1000); // below one read
    ASSERT_TRUE(send(a, 1, std::string(1001, 'y')));
    ASSERT_TRUE(send(a, 1, "last"));
    b.received.clear();
    ASSERT_TRUE(run([&] { return wire.empty() && !b.received.empty(); }));
    ASSERT_EQ(b.received.size(), 1u);
    EXPECT_EQ(b.received[0].data, "last");
}

} // namespace
} // namespace rtc::pc
