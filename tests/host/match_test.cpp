// The match without a network: joins, spectators, renames, leaves and re-joins, the
// hello deadline, dropped messages, and every message a tick sends, decoded with the
// client's decoders and held against a world stepped beside it with the same inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/protocol_client.h"
#include "host/match.h"
#include "sim/sim.h"
#include "tests/host/snapshot_check.h"

namespace {

struct Sent {
    int32_t peer;
    NetChannel channel;
    std::vector<uint8_t> bytes;
};

class RecordingIo : public MatchIo {
public:
    bool send(int32_t peer, NetChannel channel, const uint8_t *data, size_t len) override
    {
        sent.push_back({peer, channel, std::vector<uint8_t>(data, data + len)});
        return true;
    }
    void kick(int32_t peer) override { kicked.push_back(peer); }

    // The messages of one type to one peer, in order.
    std::vector<Sent> to(int32_t peer, uint8_t type) const
    {
        std::vector<Sent> out;
        for (const Sent &s : sent) {
            if (s.peer == peer && !s.bytes.empty() && s.bytes[0] == type)
                out.push_back(s);
        }
        return out;
    }

    std::vector<Sent> sent;
    std::vector<int32_t> kicked;
};

using Names = char[MAX_PLAYERS][NAME_TEXT_SIZE];

class MatchTest : public testing::Test {
protected:
    void SetUp() override { match_init(*match, 1234); }

    void open(int32_t peer) { match_handle(*match, {NET_EVENT_OPEN, peer, 0, 0, nullptr}, now, io); }
    void close(int32_t peer) { match_handle(*match, {NET_EVENT_CLOSED, peer, 0, 0, nullptr}, now, io); }
    void message(int32_t peer, const std::vector<uint8_t> &bytes, NetChannel channel = CHANNEL_RELIABLE)
    {
        match_handle(*match,
                     {NET_EVENT_MESSAGE, peer, static_cast<int32_t>(channel), static_cast<int32_t>(bytes.size()),
                      bytes.empty() ? nullptr : bytes.data()},
                     now, io);
    }
    void hello(int32_t peer, const char *name)
    {
        std::vector<uint8_t> bytes(HELLO_MSG_SIZE);
        encode_hello(name, bytes.data());
        message(peer, bytes);
    }
    void input(int32_t peer, std::vector<InputRecord> newest_first)
    {
        std::vector<uint8_t> bytes(INPUT_MSG_MAX_SIZE);
        bytes.resize(
            encode_input(newest_first.data(), static_cast<int>(newest_first.size()), bytes.data(), bytes.size()));
        message(peer, bytes, CHANNEL_FAST);
    }
    // The slot the last welcome to `peer` gave, -1 for none.
    int welcomed_slot(int32_t peer) const
    {
        const std::vector<Sent> welcomes = io.to(peer, MSG_WELCOME);
        if (welcomes.empty())
            return -2;
        MsgReader r = msg_reader_after_type(welcomes.back().bytes.data(), welcomes.back().bytes.size());
        return decode_welcome(r);
    }
    // The names table a client builds from every names message it got.
    void names_of(int32_t peer, Names &names) const
    {
        std::memset(names, 0, sizeof names);
        for (const Sent &s : io.to(peer, MSG_NAMES)) {
            Names fresh = {}; // each message is the whole table
            MsgReader r = msg_reader_after_type(s.bytes.data(), s.bytes.size());
            decode_names(r, fresh);
            std::memcpy(names, fresh, sizeof names);
        }
    }

    std::unique_ptr<Match> match = std::make_unique<Match>();
    RecordingIo io;
    HostClock::time_point now = HostClock::time_point{} + std::chrono::hours(1);
};

TEST_F(MatchTest, HellosTakeTheLowestFreeSlotsAndEveryoneGetsTheNames)
{
    for (int32_t peer : {5, 9, 2})
        open(peer);
    hello(9, "ada");
    hello(2, "bob");
    hello(5, "cy");
    EXPECT_EQ(welcomed_slot(9), 0);
    EXPECT_EQ(welcomed_slot(2), 1);
    EXPECT_EQ(welcomed_slot(5), 2);
    for (int32_t peer : {5, 9, 2}) {
        Names names;
        names_of(peer, names);
        EXPECT_STREQ(names[0], "ada");
        EXPECT_STREQ(names[1], "bob");
        EXPECT_STREQ(names[2], "cy");
        for (const Sent &s : io.to(peer, MSG_WELCOME))
            EXPECT_EQ(s.channel, CHANNEL_RELIABLE);
    }
    EXPECT_EQ(io.to(9, MSG_NAMES).size(), 3u) << "a names message on every change";
    for (int slot = 0; slot < MAX_PLAYERS; ++slot)
        EXPECT_EQ(match->world.players[slot].present, slot < 3);
    match_step(*match, io);
    EXPECT_TRUE(match->world.players[0].alive) << "a joined robot spawns in the next step";
}

TEST_F(MatchTest, SeventeenthPeerWatchesAndSecondHellosOnlyRename)
{
    for (int32_t peer = 0; peer < 17; ++peer) {
        open(peer);
        hello(peer, ("p" + std::to_string(peer)).c_str());
    }
    EXPECT_EQ(welcomed_slot(16), -1);
    EXPECT_EQ(io.to(16, MSG_WELCOME).back().bytes[1], NO_PLAYER);
    Names names;
    names_of(16, names);
    EXPECT_STREQ(names[15], "p15") << "a spectator gets the table too";
    const size_t names_before = io.to(0, MSG_NAMES).size();

    hello(16, "watcher"); // a spectator's rename changes no table
    hello(3, "p3");       // the same name again changes nothing
    EXPECT_EQ(io.to(0, MSG_NAMES).size(), names_before);
    hello(3, "renamed");
    EXPECT_EQ(io.to(3, MSG_WELCOME).size(), 1u);
    EXPECT_EQ(io.to(16, MSG_WELCOME).size(), 1u);
    EXPECT_EQ(io.to(0, MSG_NAMES).size(), names_before + 1);
    names_of(0, names);
    EXPECT_STREQ(names[3], "renamed");
    EXPECT_EQ(match->roster.peers[3].slot, 3);
}

TEST_F(MatchTest, LeaverIsGoneFromTheWorldAndItsSlotComesBackFresh)
{
    for (int32_t peer = 0; peer < 3; ++peer) {
        open(peer);
        hello(peer, "x");
    }
    match_step(*match, io);
    World &w = match->world;
    // Slot 1 holds two items, has one in flight, scored, and knocked slots 0 and 2.
    w.players[1].score = 7;
    w.players[1].scrap_held = 2;
    w.items[0].state = SCRAP_HELD;
    w.items[0].owner = 1;
    w.items[1].state = SCRAP_HELD;
    w.items[1].owner = 1;
    w.items[2].state = SCRAP_FLYING;
    w.items[2].owner = 1;
    w.items[3].state = SCRAP_HELD;
    w.items[3].owner = 2;
    w.players[0].last_hitter = 1;
    w.players[2].last_hitter = 1;

    close(1);
    EXPECT_FALSE(w.players[1].present);
    EXPECT_FALSE(w.players[1].alive);
    EXPECT_EQ(w.players[1].scrap_held, 0);
    EXPECT_EQ(w.items[0].state, SCRAP_FREE);
    EXPECT_EQ(w.items[1].state, SCRAP_FREE);
    EXPECT_EQ(w.items[2].state, SCRAP_FREE) << "no hit can be credited to the empty slot";
    EXPECT_EQ(w.items[3].state, SCRAP_HELD) << "others keep their scrap";
    EXPECT_EQ(w.players[0].last_hitter, NO_PLAYER);
    EXPECT_EQ(w.players[2].last_hitter, NO_PLAYER);
    Names names;
    names_of(0, names);
    EXPECT_STREQ(names[1], "") << "the table no longer lists the leaver";

    open(7);
    hello(7, "new");
    EXPECT_EQ(welcomed_slot(7), 1);
    EXPECT_EQ(w.players[1].score, 0);
    EXPECT_EQ(w.players[1].last_hitter, NO_PLAYER);
    match_step(*match, io);
    EXPECT_TRUE(w.players[1].alive);
}

// The transport hands a connection's open out before its messages, also a hello the
// client sent before its second channel opened (net's early-message tests and the
// late-fast interop check show that); a message of a peer that is not open is stale.
TEST_F(MatchTest, AMessageOfAPeerThatIsNotOpenIsIgnored)
{
    hello(3, "stale");
    EXPECT_TRUE(io.sent.empty());
    EXPECT_EQ(match->roster.peers[3].stage, PEER_FREE);
    EXPECT_FALSE(match->world.players[0].present);
    open(3);
    hello(3, "early");
    EXPECT_EQ(welcomed_slot(3), 0);
    hello(4, "next");
    EXPECT_TRUE(io.to(4, MSG_WELCOME).empty());
}

TEST_F(MatchTest, PeerWithoutHelloIsKickedOnceAtTheDeadline)
{
    open(4);
    open(5);
    hello(5, "fine");
    now += HELLO_DEADLINE - std::chrono::milliseconds(1);
    match_expire_hellos(*match, now, io);
    EXPECT_TRUE(io.kicked.empty());
    now += std::chrono::milliseconds(1);
    match_expire_hellos(*match, now, io);
    match_expire_hellos(*match, now + std::chrono::seconds(5), io);
    EXPECT_EQ(io.kicked, std::vector<int32_t>{4});
    const size_t before = io.sent.size();
    match_step(*match, io);
    for (size_t i = before; i < io.sent.size(); ++i)
        EXPECT_NE(io.sent[i].peer, 4) << "nothing more goes to a kicked peer";
    close(4);
    open(4); // the slot's next connection starts its own wait
    match_expire_hellos(*match, now, io);
    EXPECT_EQ(io.kicked.size(), 1u);
}

TEST_F(MatchTest, MessagesThatAreNoHelloOrInputAreDroppedAndCounted)
{
    open(0);
    hello(0, "a");
    std::vector<uint8_t> full_hello(HELLO_MSG_SIZE);
    encode_hello("zz", full_hello.data());
    const std::vector<std::vector<uint8_t>> junk = {
        {},                                                             // empty
        {0x7f, 1, 2, 3},                                                // unknown type
        {MSG_WELCOME, 0},                                               // a host message
        std::vector<uint8_t>(full_hello.begin(), full_hello.end() - 1), // hello one byte short
        {MSG_INPUT},                                                    // input without a count
        {MSG_INPUT, 0},                                                 // no entries
        {MSG_INPUT, 5, 0, 0, 0, 0, 0},                                  // too many entries
        {MSG_INPUT, 2, 9, 0, 0, 0, 0, 9, 0, 0, 0, 0},                   // sequence numbers not counting down
        {MSG_INPUT, 1, 9, 0, 0},                                        // entry cut short
    };
    for (const std::vector<uint8_t> &bytes : junk)
        message(0, bytes);
    EXPECT_EQ(match->roster.peers[0].bad_messages, junk.size());
    EXPECT_EQ(match->roster.peers[0].slot, 0);
    EXPECT_STREQ(match->roster.peers[0].name, "a") << "a short hello renames nobody";
    message(0, std::vector<uint8_t>(70000, MSG_HELLO)); // oversized: a hello is its first 18 bytes
    EXPECT_EQ(match->roster.peers[0].bad_messages, junk.size());
}

TEST_F(MatchTest, InputsApplyInOrderOnceEachAndTheAckFollows)
{
    open(0);
    hello(0, "mover");
    open(1);
    for (int32_t peer = 2; peer < 18; ++peer) { // 16 more: peer 17 watches
        open(peer);
        hello(peer, "s");
    }
    const InputRecord right{100, 127, 0, 0};
    input(0, {right});
    input(17, {{5, -127, 0, 0}}); // a spectator's inputs move nobody
    input(1, {{5, -127, 0, 0}});  // nor do those of a peer without a hello
    match_step(*match, io);
    EXPECT_EQ(match->inputs[0].ack, 100);
    // Out of order, with repeats: 103 103 101 102 -> applied 101, 102, 103.
    input(0, {{103, 127, 0, 0}, {102, 127, 0, 0}, {101, 127, 0, 0}});
    input(0, {{103, 127, 0, 0}});
    input(0, {{101, 127, 0, 0}, {100, -127, 0, 0}}); // 100 is older than the ack
    std::vector<uint16_t> acks;
    for (int i = 0; i < 4; ++i) {
        match_step(*match, io);
        acks.push_back(match->inputs[0].ack);
    }
    EXPECT_EQ(acks, (std::vector<uint16_t>{101, 102, 103, 103}));
    EXPECT_GT(match->world.players[0].vx, 0.0f) << "the held input keeps pushing right";

    const std::vector<Sent> snaps = io.to(0, MSG_SNAPSHOT);
    ASSERT_FALSE(snaps.empty());
    Snapshot s{};
    uint16_t ack = 0;
    MsgReader r = msg_reader_after_type(snaps.back().bytes.data(), snaps.back().bytes.size());
    ASSERT_TRUE(decode_snapshot(r, s, ack));
    EXPECT_EQ(ack, 103);
    EXPECT_EQ(snaps.back().channel, CHANNEL_FAST);
    const std::vector<Sent> spectator = io.to(17, MSG_SNAPSHOT);
    ASSERT_FALSE(spectator.empty());
    EXPECT_EQ(spectator.back().bytes[5] | spectator.back().bytes[6] << 8, 0) << "a spectator's ack stays 0";
    EXPECT_EQ(io.to(1, MSG_SNAPSHOT).size(), snaps.size()) << "every open peer gets each snapshot";
}

// Sixteen players pushing in all directions and pulsing their magnets, for long enough
// to see ring-outs and blasts: each tick's snapshot to each peer decodes to the world
// that a second world stepped with the same inputs holds, and the event messages are
// that world's events in emit order.
TEST_F(MatchTest, EveryMessageDecodesToTheWorldSteppedBesideIt)
{
    constexpr int PLAYERS = 16;
    for (int32_t peer = 0; peer < PLAYERS; ++peer) {
        open(peer);
        hello(peer, "bot");
    }
    World mirror = match->world;
    EventList mirror_events{};
    int event_messages = 0;
    for (int tick = 0; tick < 600; ++tick) {
        InputRecord inputs[MAX_PLAYERS] = {};
        for (int32_t peer = 0; peer < PLAYERS; ++peer) {
            const float angle = static_cast<float>(peer) * 0.3927f + static_cast<float>(tick) * 0.01f;
            InputRecord &rec = inputs[peer];
            rec.seq = static_cast<uint16_t>(65500 + tick); // wraps midway
            rec.move_x = static_cast<int8_t>(std::lround(std::cos(angle) * 127));
            rec.move_y = static_cast<int8_t>(std::lround(std::sin(angle) * 127));
            rec.buttons = (tick / 20 + peer) % 3 == 0 ? BUTTON_MAGNET : 0;
            input(peer, {rec});
        }
        io.sent.clear();
        match_step(*match, io);
        mirror_events.count = 0;
        world_step(mirror, inputs, &mirror_events);

        for (int32_t peer = 0; peer < PLAYERS; ++peer) {
            const std::vector<Sent> snaps = io.to(peer, MSG_SNAPSHOT);
            ASSERT_EQ(snaps.size(), 1u);
            Snapshot s{};
            uint16_t ack = 0;
            MsgReader r = msg_reader_after_type(snaps[0].bytes.data(), snaps[0].bytes.size());
            ASSERT_TRUE(decode_snapshot(r, s, ack));
            ASSERT_EQ(ack, inputs[peer].seq);
            ASSERT_EQ(host_test::snapshot_mismatch(s, mirror), "");
            const std::vector<Sent> events = io.to(peer, MSG_EVENT);
            ASSERT_EQ(static_cast<int>(events.size()), mirror_events.count);
            for (int i = 0; i < mirror_events.count; ++i) {
                ASSERT_EQ(events[i].channel, CHANNEL_RELIABLE);
                MsgReader er = msg_reader_after_type(events[i].bytes.data(), events[i].bytes.size());
                const GameEvent e = decode_event(er);
                const GameEvent &want = mirror_events.events[i];
                ASSERT_EQ(std::tie(e.kind, e.a, e.b, e.x, e.y), std::tie(want.kind, want.a, want.b, want.x, want.y));
            }
        }
        event_messages += mirror_events.count;
    }
    EXPECT_EQ(mirror.rng, match->world.rng);
    EXPECT_GT(event_messages, 20) << "the run should have seen blasts and ring-outs";
}

} // namespace
