// The client's encoders and its decoders of host messages, against hand-built bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "client/protocol_client.h"
#include "tests/client/byte_builder.h"

namespace {

// Starts reading after the type byte and covers the whole built buffer.
MsgReader reader_over(const Bytes &msg)
{
    return msg_reader_after_type(msg.data.data(), msg.size());
}

} // namespace

TEST(EncodeHello, NameIsBoundedAndTerminated)
{
    struct Case {
        const char *name;
        const char *expected; // the name field as text
    };
    const Case cases[] = {
        {"", ""},
        {"ZappyComet", "ZappyComet"},
        {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},  // 15 characters: all go out
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNO"}, // 16: the last one is cut
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[HELLO_MSG_SIZE];
        // 0xEE fills the buffer first, so any byte the encoder leaves unwritten shows up in the
        // comparison.
        std::memset(out, 0xEE, sizeof out);
        // The message is 18 bytes: type 0x01, the byte 2, then a 16-byte name field. A
        // 16-character name therefore loses its last character so that byte 17 can be zero.
        ASSERT_EQ(encode_hello(c.name, out), 18u);
        const Bytes want = Bytes().u8(0x01).u8(2).text(c.expected, 16);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 18), want.data);
        EXPECT_EQ(out[17], 0);
    }
}

TEST(EncodeInput, EntriesNewestFirstInTheLayout)
{
    const InputRecord recs[] = {{65535, 127, -127, 1}, {65534, -5, 0, 0}};
    uint8_t out[INPUT_MSG_MAX_SIZE];
    // The size is 2 + 5 bytes per entry, 12 for two. Each entry is seq as u16, move_x, move_y and
    // buttons, with negative moves as two's complement bytes: -127 is 0x81 and -5 is 0xFB. Entries
    // go out in the caller's order.
    ASSERT_EQ(encode_input(recs, 2, out, sizeof out), 12u);
    const Bytes want = Bytes().u8(0x02).u8(2).u16(65535).u8(127).u8(0x81).u8(1).u16(65534).u8(0xFB).u8(0).u8(0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12), want.data);
}

TEST(EncodeInput, RefusesCountsOutsideOneToFourAndSmallBuffers)
{
    const InputRecord recs[5] = {};
    uint8_t out[64];
    EXPECT_EQ(encode_input(recs, 0, out, sizeof out), 0u);
    EXPECT_EQ(encode_input(recs, 5, out, sizeof out), 0u);
    // Four entries need 2 + 4 * 5 = 22 bytes; a 21-byte buffer is refused whole and returns 0, not
    // a partial message.
    EXPECT_EQ(encode_input(recs, 4, out, 21), 0u);
    EXPECT_EQ(encode_input(recs, 4, out, 22), 22u);
}

TEST(DecodeWelcome, SlotOrNone)
{
    struct Case {
        Bytes msg;
        int slot;
    };
    const Case cases[] = {
        {Bytes().u8(0x40).u8(5), 5},
        {Bytes().u8(0x40).u8(15), 15},
        {Bytes().u8(0x40), 0},         // type byte alone reads as slot 0
        {Bytes().u8(0x40).u8(16), -1}, // past the slot table: no slot
        {Bytes().u8(0x40).u8(200), -1},
        {Bytes().u8(0x40).u8(255), -1},
        {Bytes().u8(0x40).u8(3).u8(9), 3}, // trailing bytes ignored
    };
    for (const Case &c : cases) {
        MsgReader r = reader_over(c.msg);
        EXPECT_EQ(decode_welcome(r), c.slot) << "message of " << c.msg.size() << " bytes";
    }
}

TEST(DecodeEvent, FullAndShortMessages)
{
    // The event layout is type, kind, a, b, then x and y as raw floats: 12 bytes.
    const Bytes full = Bytes().u8(0x42).u8(2).u8(3).u8(7).f32(1.25f).f32(-4.0f);
    MsgReader r = reader_over(full);
    GameEvent e = decode_event(r);
    EXPECT_EQ(e.kind, 2);
    EXPECT_EQ(e.a, 3);
    EXPECT_EQ(e.b, 7);
    EXPECT_EQ(e.x, 1.25f);
    EXPECT_EQ(e.y, -4.0f);

    // Type, kind, a, b only: the position reads as zero.
    const Bytes four = Bytes().u8(0x42).u8(1).u8(4).u8(200);
    // After b the reader fails on x, and the sticky failure makes y zero too.
    r = reader_over(four);
    e = decode_event(r);
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(e.a, 4);
    EXPECT_EQ(e.b, 200);
    EXPECT_EQ(e.x, 0.0f);
    EXPECT_EQ(e.y, 0.0f);

    // y cut by one byte: x survives, y is zero.
    const Bytes cut_y = Bytes(full).cut(1);
    r = reader_over(cut_y);
    e = decode_event(r);
    EXPECT_EQ(e.x, 1.25f);
    EXPECT_EQ(e.y, 0.0f);
}

class DecodeNames : public ::testing::Test {
protected:
    char names[MAX_PLAYERS][NAME_TEXT_SIZE];
    void SetUp() override
    {
        // Each slot starts as "old<s>", so a test can tell which slots the decoder wrote.
        for (int s = 0; s < MAX_PLAYERS; ++s)
            std::snprintf(names[s], NAME_TEXT_SIZE, "old%d", s);
    }
    void decode(const Bytes &msg)
    {
        MsgReader r = reader_over(msg);
        decode_names(r, names);
    }
};

TEST_F(DecodeNames, WholeRecordsSetTheirSlotsWithSlotBytesCutToFourBits)
{
    // Each record is a slot byte plus 16 name bytes. Slot byte 0x17 keeps its low four bits and
    // lands in slot 7.
    decode(Bytes().u8(0x43).u8(2).u8(4).text("Sneaky", 16).u8(0x17).text("ABCDEFGHIJKLMNOP", 16));
    EXPECT_STREQ(names[4], "Sneaky");
    EXPECT_STREQ(names[7], "ABCDEFGHIJKLMNOP"); // 16 characters kept whole and terminated
    EXPECT_STREQ(names[0], "old0");
}

TEST_F(DecodeNames, PartialSecondRecordEmptiesItsSlot)
{
    // Slot byte 9 reads before the name runs out. The short name read zero-fills, so slot 9
    // becomes empty instead of keeping "old9".
    Bytes msg = Bytes().u8(0x43).u8(2).u8(1).text("Turbo", 16).u8(9).text("0123456789", 10);
    decode(msg);
    EXPECT_STREQ(names[1], "Turbo");
    EXPECT_STREQ(names[9], "");
}

TEST_F(DecodeNames, MissingRecordsCountAsSlotZeroWithAnEmptyName)
{
    // The count promises three records but holds one. The later slot reads fail and yield 0, so
    // slot 0 gets the zero-filled name twice while slot 1 is untouched.
    decode(Bytes().u8(0x43).u8(3).u8(5).text("Gecko", 16));
    EXPECT_STREQ(names[5], "Gecko");
    EXPECT_STREQ(names[0], "");
    EXPECT_STREQ(names[1], "old1");
}

TEST_F(DecodeNames, TypeByteAloneChangesNothing)
{
    // The count read fails and yields zero, so no record is decoded.
    decode(Bytes().u8(0x43));
    for (int s = 0; s < MAX_PLAYERS; ++s) {
        char want[NAME_TEXT_SIZE];
        std::snprintf(want, sizeof want, "old%d", s);
        EXPECT_STREQ(names[s], want);
    }
}

namespace {

// Header of a snapshot: type, tick, ack, round time, arena radius, then the player count.
Bytes snapshot_head(uint32_t tick, uint16_t ack, float round_time, float arena_radius, unsigned players)
{
    // The header is 1 + 4 + 2 + 4 + 4 + 1 = 16 bytes; an item count byte makes 17.
    return Bytes().u8(0x41).u32(tick).u16(ack).f32(round_time).f32(arena_radius).u8(players);
}

// One player entry as it goes out; positions and speeds in hundredths, times in bytes of
// their range.
struct PlayerEntry {
    unsigned slot_byte = 0;
    unsigned flags = 0;
    int x = 0, y = 0, vx = 0, vy = 0;
    unsigned aim = 0, scrap = 0, charge = 0, cooldown = 0, stun = 0;
    int score = 0;
};

Bytes &add_player(Bytes &msg, const PlayerEntry &p)
{
    return msg.u8(p.slot_byte)
        .u8(p.flags)
        .i16(p.x)
        .i16(p.y)
        .i16(p.vx)
        .i16(p.vy)
        .u8(p.aim)
        .u8(p.scrap)
        .u8(p.charge)
        .u8(p.cooldown)
        .u8(p.stun)
        .i16(p.score);
}

// One item entry: state in the top two bits over the index, owner, position in hundredths.
Bytes &add_item(Bytes &msg, unsigned state_and_index, unsigned owner, int x, int y)
{
    // Six bytes per item.
    return msg.u8(state_and_index).u8(owner).i16(x).i16(y);
}

// One player in slot byte 0x13 (slot 3) and three items: index 32 (skipped), item 5
// flying, item 1 free.
Bytes sample_snapshot()
{
    Bytes msg = snapshot_head(0x01020304, 0x1234, -3.5f, 10.0f, 1);
    add_player(msg, {.slot_byte = 0x13,
                     .flags = 0x0F,
                     .x = 250,
                     .y = -100,
                     .vx = 700,
                     .vy = -1,
                     .aim = 64,
                     .scrap = 3,
                     .charge = 85,
                     .cooldown = 255,
                     .stun = 51,
                     .score = -2});
    // Item count 3. In 0x60 the top bits are 01 and the index is 32; 0xC5 gives bits 11 with index
    // 5; 0x41 gives bits 01 with index 1.
    msg.u8(3);
    add_item(msg, 0x60, 7, 1, 1);
    add_item(msg, 0xC5, 3, 100, -50);
    return add_item(msg, 0x41, 255, -1234, 999);
}

} // namespace

class DecodeSnapshot : public ::testing::Test {
protected:
    Snapshot s{};
    uint16_t ack = 0;
    bool decode(const Bytes &msg)
    {
        MsgReader r = reader_over(msg);
        return decode_snapshot(r, s, ack);
    }
};

TEST_F(DecodeSnapshot, FieldsAndConversions)
{
    const Bytes msg = sample_snapshot();
    ASSERT_TRUE(decode(msg));
    EXPECT_EQ(s.tick, 0x01020304u);
    EXPECT_EQ(ack, 0x1234);
    EXPECT_EQ(s.round_time, -3.5f);
    EXPECT_EQ(s.arena_radius, 10.0f);

    for (int k = 0; k < MAX_PLAYERS; ++k)
        EXPECT_EQ(s.present[k], k == 3 ? 1 : 0) << k;
    const PlayerState &p = s.players[3];
    EXPECT_EQ(p.present, 1);
    EXPECT_EQ(p.slot, 3);
    EXPECT_EQ(p.alive, 1);
    EXPECT_EQ(p.spare_flag, 1);
    EXPECT_EQ(p.charging, 1);
    EXPECT_EQ(p.super_magnet, 1);
    // Hundredths decode as value / 100: 250 gives 2.5 and -1 gives -0.01.
    EXPECT_FLOAT_EQ(p.x, 2.5f);
    EXPECT_FLOAT_EQ(p.y, -1.0f);
    EXPECT_FLOAT_EQ(p.vx, 7.0f);
    EXPECT_FLOAT_EQ(p.vy, -0.01f);
    // Aim 64 of 256 is a quarter turn, 2π * 64 / 256 = π/2, giving (0, 1).
    EXPECT_NEAR(p.aim_x, 0.0f, 1e-6f); // a quarter turn: facing down the screen
    EXPECT_NEAR(p.aim_y, 1.0f, 1e-6f);
    EXPECT_EQ(p.scrap_held, 3);
    EXPECT_FLOAT_EQ(p.charge_time, 1.0f); // 85 of 255 of 3 s
    // Cooldown 255 decoding to 2.0 and stun 51 decoding to 0.4 (51 / 255 * 2) show both span 2 s.
    EXPECT_FLOAT_EQ(p.cooldown, 2.0f);
    EXPECT_FLOAT_EQ(p.stun, 0.4f);
    EXPECT_EQ(p.score, -2);
    // Not carried: zero, so last_hitter reads 0 and not "no player".
    EXPECT_EQ(p.respawn_timer, 0.0f);
    EXPECT_EQ(p.blast_power, 0.0f);
    EXPECT_EQ(p.last_hitter, 0);
    EXPECT_EQ(p.hits, 0);

    EXPECT_EQ(s.item_state[5], SCRAP_FLYING);
    EXPECT_EQ(s.item_owner[5], 3);
    EXPECT_FLOAT_EQ(s.item_x[5], 1.0f);
    EXPECT_FLOAT_EQ(s.item_y[5], -0.5f);
    EXPECT_EQ(s.item_state[1], SCRAP_FREE);
    EXPECT_EQ(s.item_owner[1], 255);
    EXPECT_FLOAT_EQ(s.item_x[1], -12.34f);
    for (int k : {0, 2, 4, 6, 31}) {
        EXPECT_EQ(s.item_state[k], SCRAP_NONE) << k;
        EXPECT_EQ(s.item_owner[k], 0) << k;
    }
}

TEST_F(DecodeSnapshot, ChargeTimeOfByte255IsThreeSeconds)
{
    Bytes msg = snapshot_head(1, 0, 0, 12, 1);
    // The trailing u8(0) is the item count. Aim byte 0 decodes to (1, 0).
    add_player(msg, {.flags = 1, .charge = 255}).u8(0);
    ASSERT_TRUE(decode(msg));
    EXPECT_EQ(s.players[0].charge_time, 3.0f);
    EXPECT_EQ(s.players[0].aim_x, 1.0f);
    EXPECT_EQ(s.players[0].aim_y, 0.0f);
}

TEST_F(DecodeSnapshot, EmptySnapshotOfSeventeenBytesIsValid)
{
    // An empty snapshot is the 16-byte header plus a zero item count.
    const Bytes msg = snapshot_head(9, 3, 1, 12, 0).u8(0);
    ASSERT_EQ(msg.size(), 17u);
    ASSERT_TRUE(decode(msg));
    EXPECT_EQ(s.tick, 9u);
    for (uint8_t present : s.present)
        EXPECT_EQ(present, 0);
}

TEST_F(DecodeSnapshot, LaterEntryForTheSameSlotOrItemWins)
{
    Bytes msg = snapshot_head(1, 0, 0, 12, 2);
    // Slot bytes 0x02 and 0x22 share the low four bits, so both name slot 2. The second entry
    // replaces the first whole: flags 0 make alive 0, score falls to 0, and x becomes 2.0.
    add_player(msg, {.slot_byte = 0x02, .flags = 1, .x = 100, .score = 5});
    add_player(msg, {.slot_byte = 0x22, .x = 200}).u8(2);
    // Both entries are index 4. 0x84 comes later with state bits 10, so the item ends held by
    // owner 2 at x 3.0.
    add_item(msg, 0x44, 1, 0, 0);
    add_item(msg, 0x84, 2, 300, 0);
    ASSERT_TRUE(decode(msg));
    EXPECT_FLOAT_EQ(s.players[2].x, 2.0f);
    EXPECT_EQ(s.players[2].alive, 0);
    EXPECT_EQ(s.players[2].score, 0);
    EXPECT_EQ(s.item_state[4], SCRAP_HELD);
    EXPECT_EQ(s.item_owner[4], 2);
    EXPECT_FLOAT_EQ(s.item_x[4], 3.0f);
}

// Every way of cutting a snapshot short leaves the caller's record and ack untouched.
TEST_F(DecodeSnapshot, IncompleteMessagesAreDroppedWhole)
{
    const Bytes whole = sample_snapshot();
    Bytes promises_two = snapshot_head(1, 1, 0, 12, 2);
    add_player(promises_two, {.flags = 1}).u8(0);
    struct Case {
        const char *name;
        Bytes msg;
    };
    const Case cases[] = {
        {"one byte short of the last item", Bytes(whole).cut(1)},
        {"missing the item count", Bytes(whole).cut(1 + 3 * 6)},
        {"player entry cut", Bytes(whole).cut(1 + 3 * 6 + 1)},
        {"header only", snapshot_head(1, 1, 0, 12, 0).cut(1)},
        {"type byte alone", Bytes().u8(0x41)},
        {"player count promises two", promises_two},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 0xA5 fills the record and 77 the ack, so any write by a failed decode breaks the memcmp
        // or the ack check.
        std::memset(&s, 0xA5, sizeof s);
        Snapshot before;
        std::memcpy(&before, &s, sizeof s);
        ack = 77;
        EXPECT_FALSE(decode(c.msg));
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
        EXPECT_EQ(ack, 77);
    }
}
