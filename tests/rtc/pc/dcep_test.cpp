/*
 * Checks the DCEP codec: decoding an OPEN from hand-written bytes, round-tripping an OPEN for each
 * ordered/unordered and reliability combination together with its channel-type byte,
 * round-tripping the ACK, and rejecting malformed input. A parsed message is read through std::get
 * or std::holds_alternative on the returned variant.
 */
#include "rtc/pc/dcep.h"

#include <gtest/gtest.h>

namespace rtc::pc {
namespace {

TEST(Dcep, DecodesOpenFromWireBytes)
{
    // RFC 8832 section 5.1 layout: unordered partial-reliable (rexmit), priority 256,
    // 0 retransmissions, label "fast", protocol "p".
    const uint8_t wire[] = {0x03, 0x81, 0x01, 0x00, 0, 0, 0, 0, 0, 4, 0, 1, 'f', 'a', 's', 't', 'p'};
    auto message = parse_dcep(wire, sizeof wire);
    ASSERT_TRUE(message);
    const auto &open = std::get<DcepOpen>(*message);
    EXPECT_TRUE(open.options.unordered);
    EXPECT_EQ(open.options.limit, ChannelOptions::Limit::Retransmits);
    EXPECT_EQ(open.options.limit_value, 0u);
    EXPECT_EQ(open.priority, 256);
    EXPECT_EQ(open.label, "fast");
    EXPECT_EQ(open.protocol, "p");
}

TEST(Dcep, OpenRoundTripsEveryChannelType)
{
    using Limit = ChannelOptions::Limit;
    struct Case {
        bool unordered;
        Limit limit;
        uint32_t value;
        uint8_t channel_type;
    };
    // The high bit 0x80 marks unordered, and the low bits select none (0), retransmits (1) or
    // lifetime (2); the value 70000 shows that the 32-bit reliability field is not cut to 16 bits.
    const Case cases[] = {
        {false, Limit::None, 0, 0x00},       {true, Limit::None, 0, 0x80},        {false, Limit::Retransmits, 3, 0x01},
        {true, Limit::Retransmits, 0, 0x81}, {false, Limit::Lifetime, 150, 0x02}, {true, Limit::Lifetime, 70000, 0x82},
    };
    for (const auto &c : cases) {
        DcepOpen open;
        open.options = {c.unordered, c.limit, c.value};
        open.label = "reliable";
        auto bytes = encode_dcep_open(open);
        // The fixed OPEN header is 12 bytes, so bytes[1] can be read safely.
        ASSERT_GE(bytes.size(), 12u);
        EXPECT_EQ(bytes[1], c.channel_type);
        auto back = parse_dcep(bytes.data(), bytes.size());
        ASSERT_TRUE(back);
        const auto &got = std::get<DcepOpen>(*back);
        EXPECT_EQ(got.options.unordered, c.unordered);
        EXPECT_EQ(got.options.limit, c.limit);
        EXPECT_EQ(got.options.limit_value, c.value);
        EXPECT_EQ(got.label, "reliable");
        EXPECT_EQ(got.protocol, "");
    }
}

TEST(Dcep, AckAndRejects)
{
    auto ack = encode_dcep_ack();
    ASSERT_TRUE(parse_dcep(ack.data(), ack.size()));
    // The first parse is only checked for presence; parsing again checks which alternative it
    // holds.
    EXPECT_TRUE(std::holds_alternative<DcepAck>(*parse_dcep(ack.data(), ack.size())));

    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"unknown message type", {0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"open header cut short", {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"label longer than the message", {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 'a', 'b'}},
        {"protocol longer than the message", {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 'a', 'b'}},
        {"lengths that wrap 16 bits", {0x03, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 'a'}},
        {"unknown channel type", {0x03, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(parse_dcep(c.bytes.data(), c.bytes.size())) << c.what;
}

} // namespace
} // namespace rtc::pc
