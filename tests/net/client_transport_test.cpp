// The client's four operations on client_net, with the library's side simulated by
// calling the callbacks it registered.
#include "fake_rtc.h"
#include "local_context.h"
#include "net/callbacks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using fake_rtc::Call;

constexpr const char *URL = "ws://127.0.0.1:9/ws";

// client_net is one context shared by all tests, so each test disconnects and drains before and
// after, leaving slot 0 free and the queue empty.
class ClientTransport : public testing::Test {
protected:
    void SetUp() override
    {
        net_disconnect();
        drain(&client_net);
        fake_rtc::reset();
    }
    void TearDown() override
    {
        net_disconnect();
        drain(&client_net);
    }

    // The client uses peer slot 0 only.
    static const Peer &slot() { return client_net.peers[0]; }

    // Plays the library: both channels report open.
    static void open_channels()
    {
        // Calls each stored channel's registered open callback with the user pointer the code gave
        // it, as the library would.
        for (int dc : {slot().dc[CHANNEL_RELIABLE], slot().dc[CHANNEL_FAST]})
            fake_rtc::registered(dc).open(dc, fake_rtc::user_pointer(dc));
    }

    static void connect_and_open()
    {
        // The socket's open creates the channels, so it has to come before open_channels reads
        // their ids.
        ASSERT_TRUE(net_connect(URL));
        const int ws = slot().ws;
        fake_rtc::registered(ws).open(ws, fake_rtc::user_pointer(ws));
        open_channels();
    }
};

// net_connect creates the socket and then the peer connection, each with its user pointer and
// callbacks in this order, and leaves the channels unset. Its configuration has no ICE servers, no
// UDP mux, auto-negotiation on and no port range.
TEST_F(ClientTransport, ConnectCreatesSocketAndPeerConnectionWithCallbacks)
{
    ASSERT_TRUE(net_connect(URL));
    const Peer &p = slot();
    EXPECT_EQ(p.in_use, 1);
    ASSERT_GE(p.ws, 0);
    ASSERT_GE(p.pc, 0);
    EXPECT_EQ(p.dc[CHANNEL_RELIABLE], -1) << "channels wait for the socket to open";

    std::vector<Call> calls = fake_rtc::calls();
    // The logger is set up only at the process's first set-up, so it is dropped to keep the list
    // the same in every test.
    std::erase_if(calls, [](const Call &c) { return c.fn == "rtcInitLogger"; });
    const std::vector<Call> expected{{"rtcCreateWebSocket", p.ws, URL},
                                     {"rtcSetUserPointer", p.ws},
                                     {"rtcSetMessageCallback", p.ws},
                                     {"rtcSetClosedCallback", p.ws},
                                     {"rtcSetErrorCallback", p.ws},
                                     {"rtcSetOpenCallback", p.ws},
                                     {"rtcCreatePeerConnection", p.pc},
                                     {"rtcSetUserPointer", p.pc},
                                     {"rtcSetLocalDescriptionCallback", p.pc},
                                     {"rtcSetLocalCandidateCallback", p.pc},
                                     {"rtcSetStateChangeCallback", p.pc},
                                     {"rtcSetDataChannelCallback", p.pc}};
    EXPECT_EQ(calls, expected);

    const rtcConfiguration config = fake_rtc::last_peer_config();
    EXPECT_EQ(config.iceServersCount, 0);
    EXPECT_FALSE(config.enableIceUdpMux);
    EXPECT_FALSE(config.disableAutoNegotiation);
    EXPECT_EQ(config.portRangeBegin, 0);
    // Both user pointers lead back to client_net, slot 0 and the slot's current generation.
    for (int id : {p.ws, p.pc}) {
        const auto *ref = static_cast<const PeerRef *>(fake_rtc::user_pointer(id));
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->ctx, &client_net);
        EXPECT_EQ(ref->peer, 0);
        EXPECT_EQ(ref->generation, p.generation);
    }
}

// The fake opens the socket during creation and the library's open also comes later, yet each
// channel is made only once.
TEST_F(ClientTransport, SocketOpenBeforeConnectReturnsMakesTheChannelsOnce)
{
    fake_rtc::open_on_create(true);
    ASSERT_TRUE(net_connect(URL));
    const int ws = slot().ws;
    fake_rtc::registered(ws).open(ws, fake_rtc::user_pointer(ws)); // the library's own open, late
    EXPECT_EQ(fake_rtc::calls_of("rtcCreateDataChannel").size(), 1u);
    EXPECT_EQ(fake_rtc::calls_of("rtcCreateDataChannelEx").size(), 1u);
    EXPECT_GE(slot().dc[CHANNEL_FAST], 0);
}

// A refused socket leaves no peer connection, no used slot and nothing to poll.
TEST_F(ClientTransport, SocketRefusedLeavesTheSlotFree)
{
    fake_rtc::fail_next("rtcCreateWebSocket");
    EXPECT_FALSE(net_connect("bogus://"));
    EXPECT_EQ(slot().in_use, 0);
    EXPECT_TRUE(fake_rtc::calls_of("rtcCreatePeerConnection").empty());
    NetMessage m;
    EXPECT_FALSE(net_poll(&m));
}

TEST_F(ClientTransport, OpenThenMessagesReportPeerZero)
{
    connect_and_open();
    const int fast = slot().dc[CHANNEL_FAST];
    // The length 2 marks the bytes as binary; they arrive after OPEN, reported as peer 0 on the
    // fast channel.
    fake_rtc::registered(fast).message(fast, "\x07\x08", 2, fake_rtc::user_pointer(fast));
    const std::vector<Polled> out = drain(&client_net);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, NET_EVENT_OPEN);
    EXPECT_EQ(out[1].type, NET_EVENT_MESSAGE);
    EXPECT_EQ(out[1].peer, 0);
    EXPECT_EQ(out[1].channel, CHANNEL_FAST);
    EXPECT_EQ(out[1].bytes, (std::vector<uint8_t>{7, 8}));
}

// A second connect replaces the first without a close, and nothing of the first,
// queued or still arriving through its callbacks, is handed out afterwards.
TEST_F(ClientTransport, ReconnectDiscardsEverythingOfTheOldConnection)
{
    connect_and_open();
    const Peer old = slot();
    const int old_fast = old.dc[CHANNEL_FAST];
    void *old_fast_ref = fake_rtc::user_pointer(old_fast);
    fake_rtc::registered(old_fast).message(old_fast, "a", 1, old_fast_ref);
    fake_rtc::clear_calls();

    // The second connect deletes the old channels, peer connection and socket before anything
    // else, and moves the slot to the next generation.
    ASSERT_TRUE(net_connect(URL));
    const std::vector<Call> deletions{{"rtcDeleteDataChannel", old.dc[CHANNEL_RELIABLE]},
                                      {"rtcDeleteDataChannel", old.dc[CHANNEL_FAST]},
                                      {"rtcDeletePeerConnection", old.pc},
                                      {"rtcDeleteWebSocket", old.ws}};
    const std::vector<Call> calls = fake_rtc::calls();
    ASSERT_GE(calls.size(), deletions.size());
    EXPECT_EQ(std::vector<Call>(calls.begin(), calls.begin() + 4), deletions) << "old objects go first";
    EXPECT_EQ(slot().generation, old.generation + 1);

    // The old connection's callbacks keep firing for a while.
    fake_rtc::registered(old_fast).message(old_fast, "b", 1, old_fast_ref);
    // The old reference now holds an older generation, so this message and close are ignored:
    // nothing is queued, the slot stays in use and no close is counted.
    dc_on_closed(old_fast, old_fast_ref);
    EXPECT_TRUE(drain(&client_net).empty());
    EXPECT_EQ(slot().in_use, 1);
    EXPECT_EQ(slot().closed_reported, 0);
}

TEST_F(ClientTransport, DisconnectWithoutConnectionDoesNothing)
{
    net_disconnect();
    net_disconnect();
    EXPECT_TRUE(fake_rtc::calls().empty());
}

// The second disconnect finds the slot free and deletes nothing; only the first moves the
// generation on.
TEST_F(ClientTransport, DisconnectTwiceDeletesOnce)
{
    ASSERT_TRUE(net_connect(URL));
    const uint32_t generation = slot().generation;
    fake_rtc::clear_calls();
    net_disconnect();
    net_disconnect();
    EXPECT_EQ(fake_rtc::calls_of("rtcDeletePeerConnection").size(), 1u);
    EXPECT_EQ(fake_rtc::calls_of("rtcDeleteWebSocket").size(), 1u);
    EXPECT_EQ(slot().generation, generation + 1);
    EXPECT_TRUE(drain(&client_net).empty()) << "disconnecting queues nothing";
}

TEST_F(ClientTransport, SendOnlyWhileOpen)
{
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE(net_connect(URL));
    EXPECT_FALSE(net_send(CHANNEL_RELIABLE, bytes, 3)) << "not open yet";
    const int ws = slot().ws;
    fake_rtc::registered(ws).open(ws, fake_rtc::user_pointer(ws));
    open_channels();
    fake_rtc::clear_calls();

    EXPECT_TRUE(net_send(CHANNEL_FAST, bytes, 3));
    // Zero bytes may be sent; channel 2 and a negative length, which would mean text, are refused
    // without any library call.
    EXPECT_TRUE(net_send(CHANNEL_RELIABLE, bytes, 0));
    EXPECT_FALSE(net_send(2, bytes, 3)) << "no third channel";
    EXPECT_FALSE(net_send(CHANNEL_FAST, bytes, -1)) << "bytes are never sent as text";
    const std::vector<Call> expected{{"rtcSendMessage", slot().dc[CHANNEL_FAST], std::string("\x01\x02\x03", 3), {}, 3},
                                     {"rtcSendMessage", slot().dc[CHANNEL_RELIABLE], "", {}, 0}};
    EXPECT_EQ(fake_rtc::calls(), expected);

    // A closed channel queues CLOSED and stops sending at once; once that close is drained, slot 0
    // is free again.
    const int fast = slot().dc[CHANNEL_FAST];
    dc_on_closed(fast, fake_rtc::user_pointer(fast));
    EXPECT_FALSE(net_send(CHANNEL_FAST, bytes, 3)) << "a queued close already stops sending";
    const std::vector<Polled> out = drain(&client_net);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().type, NET_EVENT_CLOSED);
    EXPECT_EQ(slot().in_use, 0);
    EXPECT_FALSE(net_send(CHANNEL_FAST, bytes, 3));

    // The freed slot takes the next connection.
    ASSERT_TRUE(net_connect(URL));
    EXPECT_EQ(slot().in_use, 1);
}

struct LogLevelCase {
    const char *value;
    rtcLogLevel level;
};

class NetLogLevel : public testing::TestWithParam<LogLevelCase> {};

// The value is parsed like atoi: "+4x" gives 4, while "verbose", "" and "-3" give RTC_LOG_NONE.
// The huge value gives RTC_LOG_VERBOSE, and an unset variable gives RTC_LOG_WARNING.
TEST_P(NetLogLevel, ReadLikeAtoi)
{
    EXPECT_EQ(log_level_from_env(GetParam().value), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(Values, NetLogLevel,
                         testing::Values(LogLevelCase{nullptr, RTC_LOG_WARNING}, LogLevelCase{"5", RTC_LOG_DEBUG},
                                         LogLevelCase{"0", RTC_LOG_NONE}, LogLevelCase{"  +4x", RTC_LOG_INFO},
                                         LogLevelCase{"verbose", RTC_LOG_NONE}, LogLevelCase{"", RTC_LOG_NONE},
                                         LogLevelCase{"-3", RTC_LOG_NONE},
                                         LogLevelCase{"99999999999", RTC_LOG_VERBOSE}));

// Empty unsets it. Windows has no setenv.
void set_net_log(const char *value)
{
#ifdef _WIN32
    // _putenv_s with an empty value removes the variable.
    _putenv_s("NET_LOG", value);
#else
    if (*value)
        setenv("NET_LOG", value, 1);
    else
        unsetenv("NET_LOG");
#endif
}

// The level is read at the first set-up of the process only.
TEST_F(ClientTransport, LogLevelIsSetAtMostOnce)
{
    // Two connects under different NET_LOG values cause at most one rtcInitLogger call. If it
    // happens in this test, it read "5", RTC_LOG_DEBUG, which the fake records in the call's size
    // field.
    set_net_log("5");
    ASSERT_TRUE(net_connect(URL));
    set_net_log("1");
    ASSERT_TRUE(net_connect(URL));
    // Unset again so that later tests do not inherit the value.
    set_net_log("");
    const std::vector<Call> set = fake_rtc::calls_of("rtcInitLogger");
    ASSERT_LE(set.size(), 1u);
    if (!set.empty()) { // this process's first set-up happened here
        EXPECT_EQ(set[0].size, RTC_LOG_DEBUG);
    }
}

} // namespace
