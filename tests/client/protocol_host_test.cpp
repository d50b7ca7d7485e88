// The host's half of the protocol, checked both ways: what the host encodes the client
// decodes to the same values (within the fixed-point precision), and what the client
// encodes the host decodes; plus the host decoders' refusal of malformed input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "client/protocol_client.h"
#include "client/protocol_host.h"
#include "sim/sim.h"
#include "tests/client/byte_builder.h"

namespace {

// Half a step of each fixed-point field, plus float slack.
constexpr float HUNDREDTH_TOLERANCE = 0.005f + 1e-4f;
// Aim travels as one byte of a full turn, 2π / 256 per step, so half a step is π / 256.
constexpr float AIM_TOLERANCE_RADIANS = std::numbers::pi_v<float> / 256.0f + 1e-5f;

MsgReader reader_over(const uint8_t *msg, size_t len)
{
    return msg_reader_after_type(msg, len);
}

// The aim is built from an angle, so it is always a unit vector.
PlayerState robot(float x, float y, float vx, float vy, float aim_angle)
{
    PlayerState p{};
    p.present = 1;
    p.alive = 1;
    p.x = x;
    p.y = y;
    p.vx = vx;
    p.vy = vy;
    p.aim_x = std::cos(aim_angle);
    p.aim_y = std::sin(aim_angle);
    return p;
}

} // namespace

TEST(HostWelcome, RoundTrip)
{
    for (int slot : {0, 7, 15, 16, 255}) {
        uint8_t out[WELCOME_MSG_SIZE];
        // Slots 16 and 255 still encode to two bytes but decode as no slot.
        ASSERT_EQ(encode_welcome(static_cast<uint8_t>(slot), out, sizeof out), 2u);
        MsgReader r = reader_over(out, 2);
        EXPECT_EQ(decode_welcome(r), slot < 16 ? slot : -1);
    }
}

TEST(HostEvent, RoundTripIsExact)
{
    const GameEvent events[] = {
        {EVENT_BLAST, 3, 255, -4.25f, 7.5f},
        {EVENT_RING_OUT, 15, NO_PLAYER, 13.0f, -0.001f},
        {EVENT_AWARD, 2, AWARD_OVERHEATS, 4.0f, 0.0f},
    };
    for (const GameEvent &e : events) {
        uint8_t out[EVENT_MSG_SIZE];
        // Both coordinates travel as raw floats, so the round trip has to be exact, not near.
        ASSERT_EQ(encode_event(e, out, sizeof out), 12u);
        MsgReader r = reader_over(out, 12);
        const GameEvent got = decode_event(r);
        EXPECT_EQ(got.kind, e.kind);
        EXPECT_EQ(got.a, e.a);
        EXPECT_EQ(got.b, e.b);
        EXPECT_EQ(got.x, e.x);
        EXPECT_EQ(got.y, e.y);
    }
}

TEST(HostNames, RoundTripIncludingAFullSixteenCharacterName)
{
    NameEntry entries[2] = {};
    entries[0].slot = 2;
    std::memcpy(entries[0].name, "MightyYeti", 10);
    entries[1].slot = 14;
    // This name fills all 16 bytes with no terminator, yet the decoded string must still end after
    // 16 characters.
    std::memcpy(entries[1].name, "0123456789ABCDEF", 16);
    uint8_t out[NAMES_MSG_MAX_SIZE];
    const size_t len = encode_names(entries, 2, out, sizeof out);
    // Two bytes of header plus 17 bytes per record.
    ASSERT_EQ(len, 2u + 2 * 17);
    char names[MAX_PLAYERS][NAME_TEXT_SIZE] = {};
    MsgReader r = reader_over(out, len);
    decode_names(r, names);
    EXPECT_STREQ(names[2], "MightyYeti");
    EXPECT_STREQ(names[14], "0123456789ABCDEF");
}

TEST(HostSnapshot, RoundTripWithinFixedPointPrecision)
{
    World world;
    world_init(world, 7);
    world.tick = 4242;
    world.round_time = 33.3f;
    world.arena_radius = 10.97f;
    world.players[0] = robot(3.14159f, -2.71828f, 6.999f, -0.004f, 0.3f);
    world.players[0].charging = 1;
    world.players[0].charge_time = 1.234f;
    world.players[0].scrap_held = 4;
    world.players[0].score = 12;
    // -9.995 and 0.0049 sit near a hundredth boundary, so they exercise the rounding tolerance.
    world.players[5] = robot(-9.995f, 0.0049f, -14.2f, 12.0f, -2.9f);
    world.players[5].alive = 0;
    world.players[5].super_magnet = 1;
    world.players[5].spare_flag = 1;
    world.players[5].cooldown = 1.3f;
    world.players[5].stun = 0.35f;
    world.players[5].score = -1;
    world.players[9] = robot(0.0f, 0.0f, 0.0f, 0.0f, 3.1415926f);
    // The encoder must send no negative cooldown, so the check below compares with max(cooldown,
    // 0).
    world.players[9].cooldown = -0.02f; // at rest just below zero
    world.items[3].state = SCRAP_HELD;
    world.items[3].owner = 0;

    uint8_t out[SNAPSHOT_MSG_MAX_SIZE];
    const size_t len = encode_snapshot(world, 0xFFFE, out, sizeof out);
    int items = 0;
    for (const ScrapItem &item : world.items)
        items += item.state != SCRAP_NONE;
    // The length assumes three players (0, 5 and 9) at 17 bytes each, plus 6 bytes per item that
    // is not SCRAP_NONE in the world as world_init left it.
    ASSERT_EQ(len, 17u + 17 * 3 + 6 * items);

    MsgReader r = reader_over(out, len);
    Snapshot s;
    uint16_t ack = 0;
    ASSERT_TRUE(decode_snapshot(r, s, ack));
    EXPECT_EQ(ack, 0xFFFE);
    EXPECT_EQ(s.tick, 4242u);
    EXPECT_EQ(s.round_time, 33.3f);
    EXPECT_EQ(s.arena_radius, 10.97f);
    for (int k = 0; k < MAX_PLAYERS; ++k) {
        SCOPED_TRACE(k);
        const PlayerState &want = world.players[k];
        ASSERT_EQ(s.present[k], want.present);
        if (!want.present)
            continue;
        const PlayerState &got = s.players[k];
        EXPECT_EQ(got.slot, k);
        EXPECT_EQ(got.alive, want.alive);
        EXPECT_EQ(got.charging, want.charging);
        EXPECT_EQ(got.super_magnet, want.super_magnet);
        EXPECT_EQ(got.spare_flag, want.spare_flag);
        EXPECT_EQ(got.scrap_held, want.scrap_held);
        EXPECT_EQ(got.score, want.score);
        EXPECT_NEAR(got.x, want.x, HUNDREDTH_TOLERANCE);
        EXPECT_NEAR(got.y, want.y, HUNDREDTH_TOLERANCE);
        EXPECT_NEAR(got.vx, want.vx, HUNDREDTH_TOLERANCE);
        EXPECT_NEAR(got.vy, want.vy, HUNDREDTH_TOLERANCE);
        // std::remainder folds the difference into [-π, π], so an aim of 3.1415926 that decodes
        // near -π still counts as close.
        const float angle_error = std::remainder(std::atan2(got.aim_y, got.aim_x) - std::atan2(want.aim_y, want.aim_x),
                                                 2.0f * std::numbers::pi_v<float>);
        EXPECT_LE(std::fabs(angle_error), AIM_TOLERANCE_RADIANS);
        // Charge spans 3 s in 255 steps, so half a step is 1.5 / 255. Cooldown and stun span 2 s,
        // so half a step is 1 / 255.
        EXPECT_NEAR(got.charge_time, want.charge_time, 1.5f / 255.0f + 1e-6f);
        EXPECT_NEAR(got.cooldown, std::max(want.cooldown, 0.0f), 1.0f / 255.0f + 1e-6f);
        EXPECT_NEAR(got.stun, want.stun, 1.0f / 255.0f + 1e-6f);
    }
    for (int i = 0; i < MAX_SCRAP; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.item_state[i], world.items[i].state);
        if (world.items[i].state == SCRAP_NONE)
            continue;
        EXPECT_EQ(s.item_owner[i], world.items[i].owner);
        EXPECT_NEAR(s.item_x[i], world.items[i].x, HUNDREDTH_TOLERANCE);
        EXPECT_NEAR(s.item_y[i], world.items[i].y, HUNDREDTH_TOLERANCE);
    }
}

// Values beyond a field clamp to its ends instead of wrapping to the other side.
TEST(HostSnapshot, OutOfRangeValuesClampToTheField)
{
    World world{};
    // The field's ends are ±32767 hundredths, so 400 clamps to 327.67 and -400 to -327.68. The NaN
    // speed is expected to come back as 0.
    world.players[1] = robot(400.0f, -400.0f, NAN, 0.0f, 0.0f);
    // Charge 9 s clamps to byte 255, which is 3 s, and stun -1 clamps to 0. A score of -32768 fits
    // the i16 exactly.
    world.players[1].charge_time = 9.0f;
    world.players[1].stun = -1.0f;
    world.players[1].score = -32768;
    uint8_t out[SNAPSHOT_MSG_MAX_SIZE];
    const size_t len = encode_snapshot(world, 0, out, sizeof out);
    MsgReader r = reader_over(out, len);
    Snapshot s;
    uint16_t ack;
    ASSERT_TRUE(decode_snapshot(r, s, ack));
    EXPECT_FLOAT_EQ(s.players[1].x, 327.67f);
    EXPECT_FLOAT_EQ(s.players[1].y, -327.68f);
    EXPECT_EQ(s.players[1].vx, 0.0f);
    EXPECT_EQ(s.players[1].charge_time, 3.0f);
    EXPECT_EQ(s.players[1].stun, 0.0f);
    EXPECT_EQ(s.players[1].score, -32768);
}

TEST(HostSnapshot, FullWorldFitsTheLargestMessageAndNoLess)
{
    World world{};
    for (int k = 0; k < MAX_PLAYERS; ++k)
        world.players[k] = robot(k, -k, 0, 0, 0);
    for (ScrapItem &item : world.items)
        item.state = SCRAP_FREE;
    uint8_t out[SNAPSHOT_MSG_MAX_SIZE];
    // 481 = 17 + 16 * 17 + 32 * 6. One byte less must give 0, not a shortened snapshot.
    EXPECT_EQ(encode_snapshot(world, 0, out, sizeof out), 481u);
    EXPECT_EQ(encode_snapshot(world, 0, out, sizeof out - 1), 0u);
}

TEST(HostHello, RoundTripAndBoundedName)
{
    uint8_t msg[HELLO_MSG_SIZE];
    encode_hello("WigglyMuffin", msg);
    HelloMsg hello{};
    ASSERT_TRUE(decode_hello(msg, sizeof msg, hello));
    EXPECT_STREQ(hello.name, "WigglyMuffin");

    // A client that fills all 16 name bytes still yields at most 15 characters.
    const Bytes full = Bytes().u8(0x01).u8(2).text("ABCDEFGHIJKLMNOP", 16);
    ASSERT_TRUE(decode_hello(full.data.data(), full.size(), hello));
    EXPECT_STREQ(hello.name, "ABCDEFGHIJKLMNO");
}

TEST(HostHello, RefusesShortOrForeignMessages)
{
    const Bytes whole = Bytes().u8(0x01).u8(2).text("Bean", 16);
    // These cases are 17 bytes, the type alone, zero bytes, and a full-size message with the input
    // type 0x02. Each is refused, and name must keep "kept".
    const Bytes cases[] = {Bytes(whole).cut(1), Bytes().u8(0x01), Bytes(whole).cut(18),
                           Bytes().u8(0x02).u8(2).text("Bean", 16)};
    for (const Bytes &msg : cases) {
        HelloMsg hello;
        std::strcpy(hello.name, "kept");
        EXPECT_FALSE(decode_hello(msg.data.data(), msg.size(), hello)) << msg.size() << " bytes";
        EXPECT_STREQ(hello.name, "kept");
    }
}

TEST(HostInput, RoundTripAcrossTheSequenceWrap)
{
    // Sequences 1, 0, 65535, 65534 descend one at a time across the wrap, and the decoder must
    // accept them in that order.
    const InputRecord recs[] = {{1, -128, 127, 1}, {0, 0, -1, 0}, {65535, 50, 50, 1}, {65534, 0, 0, 0}};
    uint8_t msg[INPUT_MSG_MAX_SIZE];
    const size_t len = encode_input(recs, 4, msg, sizeof msg);
    InputMsg got{};
    ASSERT_TRUE(decode_input(msg, len, got));
    ASSERT_EQ(got.count, 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(got.entries[k].seq, recs[k].seq);
        EXPECT_EQ(got.entries[k].move_x, recs[k].move_x);
        EXPECT_EQ(got.entries[k].move_y, recs[k].move_y);
        EXPECT_EQ(got.entries[k].buttons, recs[k].buttons);
    }
}

TEST(HostInput, RefusesMalformedMessages)
{
    // Each entry is 5 bytes: seq, then zero moves and buttons.
    auto entry = [](Bytes &b, unsigned seq) { b.u16(seq).u8(0).u8(0).u8(0); };
    Bytes two = Bytes().u8(0x02).u8(2);
    entry(two, 10);
    entry(two, 9);
    Bytes gap = Bytes().u8(0x02).u8(2);
    entry(gap, 10);
    entry(gap, 8);
    Bytes five = Bytes().u8(0x02).u8(5);
    for (unsigned s = 5; s > 0; --s)
        entry(five, s);
    Bytes hello_type = Bytes().u8(0x01).u8(2);
    entry(hello_type, 10);
    entry(hello_type, 9);
    struct Case {
        const char *name;
        Bytes msg;
    };
    const Case cases[] = {
        {"one byte short", Bytes(two).cut(1)},
        {"count zero", Bytes().u8(0x02).u8(0)},
        {"count five", five},
        {"sequence numbers not consecutive", gap},
        {"type byte alone", Bytes().u8(0x02)},
        {"not an input message", hello_type},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InputMsg got{};
        // -7 cannot come from a decode, so it still being there shows a refused message wrote
        // nothing.
        got.count = -7;
        EXPECT_FALSE(decode_input(c.msg.data.data(), c.msg.size(), got));
        EXPECT_EQ(got.count, -7);
    }
    InputMsg ok{};
    // The two-entry base message, with consecutive 10 and 9, is accepted. So each refused case
    // fails only because of its own defect.
    EXPECT_TRUE(decode_input(two.data.data(), two.size(), ok));
}
