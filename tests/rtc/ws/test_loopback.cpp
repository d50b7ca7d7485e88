// Our WebSocket client against our server over loopback, through the C interface.
#include "rtc/rtc.h"
#include "waiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using rtc_test::Event;
using rtc_test::Waiter;

// Callbacks forward to the Waiter set as user pointer.
Waiter &of(void *ptr)
{
    // Casts without a check, so it is only valid as the user pointer set by watch below; any other
    // pointer would be misread as a Waiter.
    return *static_cast<Waiter *>(ptr);
}
void on_open(int id, void *ptr)
{
    of(ptr).add({Event::Open, id, {}, 0});
}
void on_closed(int id, void *ptr)
{
    of(ptr).add({Event::Closed, id, {}, 0});
}
void on_error(int id, const char *error, void *ptr)
{
    of(ptr).add({Event::Error, id, error, 0});
}
// A negative size marks a text message whose data ends at its first zero byte; a binary message is
// copied with its explicit length, so zero bytes inside it survive.
void on_message(int id, const char *data, int size, void *ptr)
{
    if (size < 0)
        of(ptr).add({Event::Text, id, std::string(data), 0});
    else
        of(ptr).add({Event::Binary, id, std::string(data, static_cast<size_t>(size)), 0});
}
void watch(int id, Waiter &waiter)
{
    // The user pointer is set before the callbacks so that every callback registered next already
    // receives the Waiter as its ptr.
    rtcSetUserPointer(id, &waiter);
    rtcSetOpenCallback(id, on_open);
    rtcSetClosedCallback(id, on_closed);
    rtcSetErrorCallback(id, on_error);
    rtcSetMessageCallback(id, on_message);
}

// Server side: echo every message back as it came.
void echo_message(int id, const char *data, int size, void *)
{
    // The size goes back unchanged: -1 keeps a text message text, and a binary size keeps its
    // exact length, including 0 for an empty message.
    rtcSendMessage(id, data, size);
}
void echo_client(int, int ws, void *)
{
    // Only the message callback is set on each server-side socket the server reports; it needs no
    // Waiter, since nothing there is recorded.
    rtcSetMessageCallback(ws, echo_message);
}

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rtcWsServerConfiguration config{};
        // The zero-initialised config asks for no particular port, so the real one is read back
        // from the server below.
        server_ = rtcCreateWebSocketServer(&config, echo_client);
        ASSERT_GE(server_, 0);
        port_ = rtcGetWebSocketServerPort(server_);
        ASSERT_GT(port_, 0);
    }
    void TearDown() override { rtcCleanup(); }

    std::string url(const std::string &host = "127.0.0.1") const
    {
        return "ws://" + host + ":" + std::to_string(port_) + "/echo";
    }

    int server_ = -1;
    int port_ = 0;
};

TEST_F(LoopbackTest, EchoesTextAndBinaryInOrderBetweenOpenAndClosed)
{
    Waiter waiter;
    // The /echo path is part of the URL, but the echo server above answers every socket it
    // reports, whatever the path.
    int ws = rtcCreateWebSocket(url().c_str());
    ASSERT_GE(ws, 0);
    watch(ws, waiter);
    ASSERT_TRUE(waiter.wait_count(Event::Open, 1));
    EXPECT_TRUE(rtcIsOpen(ws));

    // The explicit length of 16 keeps the embedded zero byte that a C-string read would stop at.
    std::string binary("\x00\x01\xff zero inside", 16);
    std::string large(300000, 'x'); // needs the 64-bit length form
    ASSERT_EQ(rtcSendMessage(ws, "hello", -1), RTC_ERR_SUCCESS);
    ASSERT_EQ(rtcSendMessage(ws, binary.data(), static_cast<int>(binary.size())), RTC_ERR_SUCCESS);
    // An empty message with size 0 is binary, so it must come back as an empty Binary event, not
    // as a Text one.
    ASSERT_EQ(rtcSendMessage(ws, "", 0), RTC_ERR_SUCCESS);
    // Size -1 sends the string as text up to its terminating zero, so all 300000 bytes go in one
    // message.
    ASSERT_EQ(rtcSendMessage(ws, large.data(), -1), RTC_ERR_SUCCESS);
    // Five events are Open plus the four echoes; the exact count of 5 checked after
    // rtcDeleteWebSocket means the deletion must not add a Closed event.
    ASSERT_TRUE(waiter.wait([](auto &events) { return events.size() >= 5; }));
    rtcDeleteWebSocket(ws);

    auto events = waiter.events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].kind, Event::Open);
    EXPECT_EQ(events[1].kind, Event::Text);
    EXPECT_EQ(events[1].data, "hello");
    EXPECT_EQ(events[2].kind, Event::Binary);
    EXPECT_EQ(events[2].data, binary);
    EXPECT_EQ(events[3].kind, Event::Binary);
    EXPECT_EQ(events[3].data, "");
    EXPECT_EQ(events[4].kind, Event::Text);
    EXPECT_EQ(events[4].data, large);
}

} // namespace
