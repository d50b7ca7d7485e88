// The event queue: growth and order, the data's lifetime, and the generation rule.
#include "fake_rtc.h"
#include "local_context.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

namespace {

std::vector<uint8_t> tag(uint32_t n)
{
    return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
}

uint32_t tag_of(const Polled &p)
{
    return p.bytes.size() == 4 ? p.bytes[0] | p.bytes[1] << 8 | p.bytes[2] << 16 | uint32_t(p.bytes[3]) << 24
                               : 0xffffffffu;
}

struct GrowthCase {
    const char *what;
    int first_pushes;
    int polls_between;
    int later_pushes;
    int32_t capacity_after;
};

class QueueGrowth : public testing::TestWithParam<GrowthCase> {};

// Entries come out in push order whatever the ring went through; a growth that
// copied the ring as laid out (not unrolled from head) would reorder or lose them.
TEST_P(QueueGrowth, KeepsPushOrderAcrossGrowth)
{
    const GrowthCase &c = GetParam();
    LocalContext ctx;
    const PeerRef ref = ctx.take(0);
    uint32_t next_tag = 0;
    for (int i = 0; i < c.first_pushes; ++i)
        ctx.push(NET_EVENT_MESSAGE, 0, ref.generation, 0, tag(next_tag++));
    NetMessage m;
    uint32_t expected = 0;
    for (int i = 0; i < c.polls_between; ++i) {
        ASSERT_TRUE(queue_poll(ctx.get(), &m));
        ASSERT_EQ(tag_of({m.type, m.peer, m.channel, {m.data, m.data + m.len}, true}), expected++);
    }
    for (int i = 0; i < c.later_pushes; ++i)
        ctx.push(NET_EVENT_MESSAGE, 0, ref.generation, 0, tag(next_tag++));

    EXPECT_EQ(ctx->queue.capacity, c.capacity_after);
    if (c.capacity_after > FIRST_RING_CAPACITY) {
        EXPECT_EQ(ctx->queue.head, 0) << "a grown ring starts at index 0";
    }
    const std::vector<Polled> rest = ctx.drain();
    ASSERT_EQ(rest.size(), next_tag - expected);
    for (const Polled &p : rest)
        EXPECT_EQ(tag_of(p), expected++);
}

INSTANTIATE_TEST_SUITE_P(Ring, QueueGrowth,
                         testing::Values(GrowthCase{"first push allocates 256", 1, 0, 0, 256},
                                         GrowthCase{"full ring of 256 stays", 256, 0, 0, 256},
                                         GrowthCase{"257th push doubles", 257, 0, 0, 512},
                                         GrowthCase{"wrapped by 100 then grown", 256, 100, 101, 512},
                                         GrowthCase{"wrapped to the last index then grown", 256, 255, 256, 512},
                                         GrowthCase{"grown twice", 513, 0, 0, 1024}),
                         [](const testing::TestParamInfo<GrowthCase> &info) {
                             std::string name = info.param.what;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// A burst grows the ring; once it is drained the grown ring is released (a load spike must
// not keep its memory), and the next push starts again at the first size, order intact.
TEST(Queue, GrownRingIsReleasedOnceDrained)
{
    LocalContext ctx;
    const PeerRef ref = ctx.take(0);
    for (uint32_t i = 0; i < 5000; ++i)
        ctx.push(NET_EVENT_MESSAGE, 0, ref.generation, 0, tag(i));
    EXPECT_EQ(ctx->queue.capacity, 8192);
    EXPECT_EQ(ctx.drain().size(), 5000u);
    EXPECT_EQ(ctx->queue.capacity, 0);
    EXPECT_EQ(ctx->queue.ring, nullptr);
    for (uint32_t i = 0; i < 3; ++i)
        ctx.push(NET_EVENT_MESSAGE, 0, ref.generation, 0, tag(i));
    EXPECT_EQ(ctx->queue.capacity, FIRST_RING_CAPACITY);
    const std::vector<Polled> out = ctx.drain();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(tag_of(out[2]), 2u);
    EXPECT_EQ(ctx->queue.capacity, FIRST_RING_CAPACITY) << "the first ring is kept";
}

TEST(Queue, ZeroLengthMessageHasNoData)
{
    LocalContext ctx;
    const PeerRef ref = ctx.take(0);
    ctx.push(NET_EVENT_MESSAGE, 0, ref.generation, CHANNEL_FAST);
    const std::vector<Polled> out = ctx.drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, NET_EVENT_MESSAGE);
    EXPECT_EQ(out[0].channel, CHANNEL_FAST);
    EXPECT_TRUE(out[0].bytes.empty());
    EXPECT_FALSE(out[0].has_data);
}

// The handed-out bytes belong to the queue until the next poll: pushes in between
// must not disturb them, and an empty poll leaves out untouched (ASan sees any early free).
TEST(Queue, DataStaysValidUntilNextPoll)
{
    LocalContext ctx;
    const PeerRef ref = ctx.take(0);
    ctx.push(NET_EVENT_MESSAGE, 0, ref.generation, 0, {1, 2, 3});
    NetMessage first;
    ASSERT_TRUE(queue_poll(ctx.get(), &first));
    for (int i = 0; i < 300; ++i) // forces the ring to grow under the handed-out message
        ctx.push(NET_EVENT_MESSAGE, 0, ref.generation, 0, tag(i));
    ASSERT_EQ(first.len, 3);
    EXPECT_EQ(first.data[0] + first.data[1] + first.data[2], 6);
    ctx.drain();

    NetMessage untouched{77, 78, 79, 80, nullptr};
    EXPECT_FALSE(queue_poll(ctx.get(), &untouched));
    EXPECT_EQ(untouched.type, 77);
    EXPECT_EQ(untouched.len, 80);
}

struct PeerNumberCase {
    bool is_host;
    int slot;
    int32_t reported;
};

class QueuePeerNumber : public testing::TestWithParam<PeerNumberCase> {};

TEST_P(QueuePeerNumber, HostSeesSlotClientSeesZero)
{
    const PeerNumberCase &c = GetParam();
    LocalContext ctx(c.is_host);
    const PeerRef ref = ctx.take(c.slot);
    ctx.push(NET_EVENT_OPEN, c.slot, ref.generation);
    const std::vector<Polled> out = ctx.drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].peer, c.reported);
}

INSTANTIATE_TEST_SUITE_P(Numbering, QueuePeerNumber,
                         testing::Values(PeerNumberCase{false, 0, 0}, PeerNumberCase{false, 5, 0},
                                         PeerNumberCase{true, 0, 0}, PeerNumberCase{true, 37, 37},
                                         PeerNumberCase{true, 63, 63}),
                         [](const testing::TestParamInfo<PeerNumberCase> &info) {
                             return std::string(info.param.is_host ? "host" : "client") + "_slot" +
                                    std::to_string(info.param.slot);
                         });

class QueueGeneration : public testing::Test {
protected:
    void SetUp() override { fake_rtc::reset(); }
};

TEST_F(QueueGeneration, CloseDiscardsTheRestOfItsConnection)
{
    LocalContext ctx(true);
    const PeerRef a = ctx.take(3);
    const PeerRef b = ctx.take(4);
    ctx.push(NET_EVENT_OPEN, 3, a.generation);
    ctx.push(NET_EVENT_CLOSED, 3, a.generation);
    ctx.push(NET_EVENT_MESSAGE, 3, a.generation, 0, {9});
    ctx.push(NET_EVENT_MESSAGE, 4, b.generation, 1, {8}); // another peer is unaffected
    ctx.push(NET_EVENT_OPEN, 3, a.generation);
    ctx.push(NET_EVENT_CLOSED, 3, a.generation);

    const std::vector<Polled> out = ctx.drain();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].type, NET_EVENT_OPEN);
    EXPECT_EQ(out[1].type, NET_EVENT_CLOSED);
    EXPECT_EQ(out[2].type, NET_EVENT_MESSAGE);
    EXPECT_EQ(out[2].peer, 4);
    EXPECT_EQ(ctx.peer(3).in_use, 0);
    EXPECT_EQ(ctx.peer(3).generation, a.generation + 1);
}

// Handing out a close frees the slot and deletes what it held, channels first,
// socket last, skipping ids that were never made.
TEST_F(QueueGeneration, CloseDeletesTheSlotsObjectsInOrder)
{
    LocalContext ctx(true);
    const PeerRef ref = ctx.take(2);
    Peer &p = ctx.peer(2);
    p.ws = 40;
    p.pc = 41;
    p.dc[CHANNEL_RELIABLE] = -1;
    p.dc[CHANNEL_FAST] = 43;
    ctx.push(NET_EVENT_CLOSED, 2, ref.generation);
    ASSERT_EQ(ctx.drain().size(), 1u);
    const std::vector<fake_rtc::Call> expected{
        {"rtcDeleteDataChannel", 43}, {"rtcDeletePeerConnection", 41}, {"rtcDeleteWebSocket", 40}};
    EXPECT_EQ(fake_rtc::calls(), expected);
    EXPECT_EQ(p.ws, -1);
    EXPECT_EQ(p.pc, -1);
    EXPECT_EQ(p.dc[CHANNEL_FAST], -1);
}

// A slot reset and taken again by a new connection: what the old one queued is stale.
TEST_F(QueueGeneration, EventsFromBeforeAResetNeverReachTheNextConnection)
{
    LocalContext ctx(false);
    const PeerRef old_ref = ctx.take(0);
    ctx.push(NET_EVENT_OPEN, 0, old_ref.generation);
    ctx.push(NET_EVENT_MESSAGE, 0, old_ref.generation, 0, {1});
    slot_reset(&ctx.peer(0));
    const PeerRef new_ref = ctx.take(0);
    ASSERT_NE(new_ref.generation, old_ref.generation);
    ctx.push(NET_EVENT_MESSAGE, 0, new_ref.generation, 0, {2});

    const std::vector<Polled> out = ctx.drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, std::vector<uint8_t>{2});
}

TEST_F(QueueGeneration, GenerationWrapsAt32Bits)
{
    LocalContext ctx;
    ctx.peer(0).generation = 0xffffffffu;
    slot_reset(&ctx.peer(0));
    EXPECT_EQ(ctx.peer(0).generation, 0u);
}

// Several library threads push while the owner polls: nothing lost, each thread's
// events in its own order (and clean under ThreadSanitizer).
TEST(QueueThreads, ConcurrentPushersAndOnePoller)
{
    constexpr int pushers = 4;
    constexpr int per_pusher = 2000;
    LocalContext ctx(true);
    std::vector<PeerRef> refs;
    for (int i = 0; i < pushers; ++i)
        refs.push_back(ctx.take(i));
    std::vector<std::thread> threads;
    for (int t = 0; t < pushers; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < per_pusher; ++i)
                ctx.push(NET_EVENT_MESSAGE, t, refs[t].generation, 0, tag(static_cast<uint32_t>(i)));
        });
    std::vector<uint32_t> next(pushers, 0);
    int received = 0;
    NetMessage m;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received < pushers * per_pusher && std::chrono::steady_clock::now() < deadline) {
        if (!queue_poll(ctx.get(), &m)) {
            std::this_thread::yield();
            continue;
        }
        const uint32_t n = m.data[0] | m.data[1] << 8 | m.data[2] << 16 | uint32_t(m.data[3]) << 24;
        ASSERT_EQ(n, next[m.peer]++) << "peer " << m.peer;
        ++received;
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(received, pushers * per_pusher);
    EXPECT_FALSE(queue_poll(ctx.get(), &m));
}

} // namespace
