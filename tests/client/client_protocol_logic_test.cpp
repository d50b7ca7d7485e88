// The client's sends and its handling of received host messages, with sends captured.
#include <gtest/gtest.h>

#include "client/protocol_host.h"
#include "tests/client/byte_builder.h"
#include "tests/client/client_fixture.h"

namespace {

// Feeds a built message to the client's dispatcher exactly as received, its size narrowed to
// int32_t.
void receive(const Bytes &msg)
{
    handle_host_message(msg.data.data(), static_cast<int32_t>(msg.size()));
}

// Every field follows from seq so each repeated entry can be checked against its sequence: seq 5
// records move_x 5, -3, buttons 1.
void make_input(uint16_t seq)
{
    InputRecord rec{seq, static_cast<int8_t>(seq & 0x3F), -3, static_cast<uint8_t>(seq & 1)};
    record_input(rec);
}

class ClientProtocolTest : public ClientTest {};

} // namespace

TEST_F(ClientProtocolTest, HelloCarriesTheNameOnTheReliableChannel)
{
    std::strcpy(player_name, "ABCDEFGHIJKLMNOP"); // 16 characters: 15 go out
    send_hello();
    ASSERT_EQ(HookRecorder::sent.size(), 1u);
    EXPECT_EQ(HookRecorder::sent[0].channel, CHANNEL_RELIABLE);
    // Type byte 0x01, the byte 2, then the name in a 16-byte zero-padded field whose last byte
    // stays zero.
    EXPECT_EQ(HookRecorder::sent[0].bytes, Bytes().u8(0x01).u8(2).text("ABCDEFGHIJKLMNO", 16).data);

    player_name[0] = '\0';
    send_hello();
    // An empty name still fills the whole 16-byte field, all zeros.
    EXPECT_EQ(HookRecorder::sent[1].bytes, Bytes().u8(0x01).u8(2).text("", 16).data);
}

TEST_F(ClientProtocolTest, InputMessagesRepeatTheThreeInputsBefore)
{
    for (uint16_t seq = 0; seq < 6; ++seq) {
        make_input(seq);
        send_input();
    }
    ASSERT_EQ(HookRecorder::sent.size(), 6u);
    // Each message carries the newest input plus up to three before it, so counts grow 1, 2, 3 and
    // then hold at 4.
    const size_t expected_counts[] = {1, 2, 3, 4, 4, 4};
    for (size_t m = 0; m < 6; ++m) {
        SCOPED_TRACE(m);
        const SentMessage &msg = HookRecorder::sent[m];
        EXPECT_EQ(msg.channel, CHANNEL_FAST);
        InputMsg decoded{};
        ASSERT_TRUE(decode_input(msg.bytes.data(), msg.bytes.size(), decoded));
        ASSERT_EQ(decoded.count, static_cast<int>(expected_counts[m]));
        // Two header bytes plus five per entry: four entries make 22 bytes.
        EXPECT_EQ(msg.bytes.size(), 2 + 5 * expected_counts[m]);
        for (int k = 0; k < decoded.count; ++k) {
            EXPECT_EQ(decoded.entries[k].seq, m - k); // entry 0 is the newest
            EXPECT_EQ(decoded.entries[k].move_x, static_cast<int8_t>((m - k) & 0x3F));
            EXPECT_EQ(decoded.entries[k].buttons, (m - k) & 1);
        }
    }
}

TEST_F(ClientProtocolTest, InputSequenceWrapsAndCountStaysFour)
{
    // Set to the first recorded seq; four inputs later it wraps past 65535 to 1.
    next_input_seq = 65533;
    for (uint16_t seq : {65533, 65534, 65535, 0}) {
        make_input(seq);
        send_input();
    }
    EXPECT_EQ(next_input_seq, 1);
    InputMsg last{};
    ASSERT_TRUE(decode_input(HookRecorder::sent.back().bytes.data(), HookRecorder::sent.back().bytes.size(), last));
    ASSERT_EQ(last.count, 4);
    // Newest first, across the wrap: 0 comes before 65535.
    const uint16_t want[] = {0, 65535, 65534, 65533};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(last.entries[k].seq, want[k]);
}

TEST_F(ClientProtocolTest, NothingIsSentBeforeTheFirstInput)
{
    // With no recorded input there is nothing to repeat, so no message goes out.
    send_input();
    EXPECT_TRUE(HookRecorder::sent.empty());
}

TEST_F(ClientProtocolTest, WelcomeGivesTheSlotAndConnects)
{
    struct Case {
        Bytes msg;
        int slot;
    };
    const Case cases[] = {
        {Bytes().u8(0x40).u8(9), 9},
        {Bytes().u8(0x40), 0},
        {Bytes().u8(0x40).u8(200), -1}, // connected without a robot of its own
    };
    for (const Case &c : cases) {
        // TEST_F runs SetUp once, so it is called again to give each case clean state.
        SetUp();
        // Starting from NET_FAILED shows a welcome connects from any state; net_state_time must
        // take the current now.
        net_state = NET_FAILED;
        now = 12.5;
        receive(c.msg);
        EXPECT_EQ(my_slot, c.slot);
        EXPECT_EQ(net_state, NET_CONNECTED);
        EXPECT_EQ(net_state_time, 12.5);
    }
}

TEST_F(ClientProtocolTest, EmptyAndForeignMessagesChangeNothing)
{
    const uint8_t hello_type[] = {0x01, 5};
    const uint8_t input_type[] = {0x02, 5};
    const uint8_t unknown[] = {0x44, 5};
    // A null pointer with zero length must be accepted without reading.
    handle_host_message(nullptr, 0);
    // A real pointer with zero length still reads nothing.
    handle_host_message(hello_type, 0); // empty
    handle_host_message(hello_type, 2);
    handle_host_message(input_type, 2);
    handle_host_message(unknown, 2);
    EXPECT_EQ(my_slot, -1);
    EXPECT_EQ(net_state, NET_CONNECTING);
    EXPECT_TRUE(HookRecorder::events.empty());
    EXPECT_EQ(snapshot_count, 0);
}

TEST_F(ClientProtocolTest, EventsReachTheReactionHook)
{
    // After the type byte come kind, a byte, b, then two little-endian floats, the first being x.
    receive(Bytes().u8(0x42).u8(3).u8(1).u8(255).f32(2.0f).f32(-1.0f));
    receive(Bytes().u8(0x42).u8(7)); // short: the rest reads as zero, handled all the same
    ASSERT_EQ(HookRecorder::events.size(), 2u);
    EXPECT_EQ(HookRecorder::events[0].kind, 3);
    EXPECT_EQ(HookRecorder::events[0].b, 255);
    EXPECT_EQ(HookRecorder::events[0].x, 2.0f);
    EXPECT_EQ(HookRecorder::events[1].kind, 7);
    EXPECT_EQ(HookRecorder::events[1].a, 0);
}

TEST_F(ClientProtocolTest, NamesFillTheTable)
{
    // After the type and a byte of 1, the entry's byte 0x35 puts the 16-byte name into names[5].
    receive(Bytes().u8(0x43).u8(1).u8(0x35).text("DizzyToad", 16));
    EXPECT_STREQ(names[5], "DizzyToad");
}

TEST_F(ClientProtocolTest, SnapshotsAreStoredWhicheverWayTheyCome)
{
    World world{};
    world.tick = 40;
    uint8_t msg[SNAPSHOT_MSG_MAX_SIZE];
    // The host's own encoder builds the message, so decoding is checked against what the host
    // actually sends.
    const size_t len = encode_snapshot(world, 0, msg, sizeof msg);
    handle_host_message(msg, static_cast<int32_t>(len));
    EXPECT_EQ(snapshot_count, 1);
    EXPECT_EQ(newest_snapshot()->tick, 40u);
}
