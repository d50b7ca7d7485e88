// The bounded reader: little-endian values, refusal of reads that do not fit, and the
// sticky failure that lets decoders read a whole layout and check once.
#include <gtest/gtest.h>

#include <cstring>

#include "client/msg_reader.h"
#include "tests/client/byte_builder.h"

TEST(MsgReader, ReadsLittleEndianValuesAfterTheTypeByte)
{
    Bytes msg;
    msg.u8(0x99).u8(0xAB).u16(0xBEEF).i16(-2).u32(0x01020304).f32(-1.5f).raw({'h', 'i'});
    MsgReader r = msg_reader_after_type(msg.data.data(), msg.size());
    EXPECT_EQ(msg_read_u8(r), 0xAB);
    EXPECT_EQ(msg_read_u16(r), 0xBEEF);
    EXPECT_EQ(msg_read_i16(r), -2);
    EXPECT_EQ(msg_read_u32(r), 0x01020304u);
    EXPECT_EQ(msg_read_f32(r), -1.5f);
    char two[2];
    msg_read_bytes(r, two, 2);
    EXPECT_EQ(std::memcmp(two, "hi", 2), 0);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.next_byte, r.limit);
}

// Each read with one byte too few fails, yields zero and does not move.
TEST(MsgReader, ReadOneByteShortFailsAndYieldsZero)
{
    struct Case {
        const char *name;
        size_t bytes_after_type;
        uint32_t (*read)(MsgReader &);
    };
    const Case cases[] = {
        {"u8", 0, [](MsgReader &r) { return uint32_t(msg_read_u8(r)); }},
        {"u16", 1, [](MsgReader &r) { return uint32_t(msg_read_u16(r)); }},
        {"i16", 1, [](MsgReader &r) { return uint32_t(uint16_t(msg_read_i16(r))); }},
        {"u32", 3, [](MsgReader &r) { return msg_read_u32(r); }},
        {"f32", 3, [](MsgReader &r) { return uint32_t(msg_read_f32(r) != 0.0f); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> msg(1 + c.bytes_after_type, 0xFF);
        MsgReader r = msg_reader_after_type(msg.data(), msg.size());
        const uint8_t *before = r.next_byte;
        EXPECT_EQ(c.read(r), 0u);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.next_byte, before);
    }
}

TEST(MsgReader, FailureIsStickyEvenForReadsThatWouldFit)
{
    const uint8_t msg[] = {0x40, 0x11, 0x22, 0x33};
    MsgReader r = msg_reader_after_type(msg, sizeof msg);
    EXPECT_EQ(msg_read_u32(r), 0u); // 3 bytes left: does not fit
    EXPECT_EQ(msg_read_u8(r), 0);   // would fit, but the reader has failed
    uint8_t dst[2] = {7, 7};
    msg_read_bytes(r, dst, 2);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 0);
    EXPECT_TRUE(r.failed);
}

TEST(MsgReader, ShortBytesReadFillsTheDestinationWithZeros)
{
    const uint8_t msg[] = {0x43, 'a', 'b', 'c'};
    MsgReader r = msg_reader_after_type(msg, sizeof msg);
    char dst[5];
    std::memset(dst, 'x', sizeof dst);
    msg_read_bytes(r, dst, 5);
    for (char c : dst)
        EXPECT_EQ(c, 0);
    EXPECT_TRUE(r.failed);
}

TEST(MsgReader, EmptyMessageHasNothingToRead)
{
    MsgReader r = msg_reader_after_type(nullptr, 0);
    EXPECT_EQ(msg_read_u8(r), 0);
    EXPECT_TRUE(r.failed);
}
