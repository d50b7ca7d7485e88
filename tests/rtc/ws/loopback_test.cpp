// Our WebSocket client against our server over loopback, through the C interface.
#include "rtc/rtc.h"
#include "rtc/ws/handshake.h"
#include "rtc/ws/websocket.h"
#include "raw_client.h"
#include "waiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using rtc_test::Event;
using rtc_test::Waiter;

using rtc_test::on_closed;
using rtc_test::on_error;
using rtc_test::on_message;
using rtc_test::on_open;

// Registers the shared test handlers for all four events and passes them the Waiter as the user
// pointer. The Waiter must outlive the socket's callbacks, so each test deletes the socket or
// calls rtcCleanup before its Waiter goes out of scope.
void watch(int id, Waiter &waiter)
{
    rtcSetUserPointer(id, &waiter);
    rtcSetOpenCallback(id, on_open);
    rtcSetClosedCallback(id, on_closed);
    rtcSetErrorCallback(id, on_error);
    rtcSetMessageCallback(id, on_message);
}

// Server side: echo every message back as it came.
void echo_message(int id, const char *data, int size, void *)
{
    // Passing the size exactly as received keeps each echo the same kind as the original: the
    // first test sees text come back as text and binary come back as binary, including a
    // zero-length binary message.
    rtcSendMessage(id, data, size);
}
// Only a message callback is installed on the server-side socket, so it has no user pointer and no
// open, close or error handlers; the client tests observe nothing of the server side but its
// echoes.
void echo_client(int, int ws, void *)
{
    rtcSetMessageCallback(ws, echo_message);
}

// A loopback port that nothing listens on: bound to learn a free number, then closed.
int unused_port()
{
    // Binding port zero lets the system pick a free port, which getsockname then reads back. The
    // socket is closed without listen, so a later connection to that number is refused, which the
    // refused-connection and no-remote-address tests rely on.
    int fd = rtc_test::blocking_tcp_socket();
    // Zero-initialised, so sin_port starts at 0 and means any free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    rtc::sys::close_socket(fd);
    // The port comes back in network byte order; ntohs gives the number used in the URL.
    return ntohs(address.sin_port);
}

// Each test gets its own echo server on a port the library chooses, and TearDown's rtcCleanup
// removes every socket and server the test left behind.
class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A zeroed configuration leaves the port unset; the port actually bound is read back below
        // and must be positive.
        rtcWsServerConfiguration config{};
        server_ = rtcCreateWebSocketServer(&config, echo_client);
        ASSERT_GE(server_, 0);
        port_ = rtcGetWebSocketServerPort(server_);
        ASSERT_GT(port_, 0);
    }
    // TearDown also runs when an ASSERT ends a test early, so sockets a test never deleted are
    // still shut down before the next test creates its server.
    void TearDown() override { rtcCleanup(); }

    std::string url(const std::string &host = "127.0.0.1") const
    {
        return "ws://" + host + ":" + std::to_string(port_) + "/echo";
    }

    int server_ = -1;
    int port_ = 0;
    Waiter waiter_; // outlives every callback: destroyed after TearDown's rtcCleanup
};

TEST_F(LoopbackTest, EchoesTextAndBinaryInOrderBetweenOpenAndClosed)
{
    Waiter &waiter = waiter_;
    int ws = rtcCreateWebSocket(url().c_str());
    ASSERT_GE(ws, 0);
    watch(ws, waiter);
    // Nothing is sent before Open, so Open is always the first recorded event, as the index checks
    // below expect.
    ASSERT_TRUE(waiter.wait_count(Event::Open, 1));
    EXPECT_TRUE(rtcIsOpen(ws));

    // Built with an explicit length because the data begins with a NUL byte; read as a C string it
    // would be empty.
    std::string binary("\x00\x01\xff zero inside", 16);
    // 300000 is above 65535, the largest length the 16-bit form can carry.
    std::string large(300000, 'x'); // needs the 64-bit length form
    // A size of -1 sends the NUL-terminated text as a text message; it comes back as Event::Text.
    ASSERT_EQ(rtcSendMessage(ws, "hello", -1), RTC_ERR_SUCCESS);
    ASSERT_EQ(rtcSendMessage(ws, binary.data(), static_cast<int>(binary.size())), RTC_ERR_SUCCESS);
    // A size of zero with an empty buffer is still a message: it comes back as an empty Binary
    // event, events[3].
    ASSERT_EQ(rtcSendMessage(ws, "", 0), RTC_ERR_SUCCESS);
    // large.data() is NUL-terminated, so -1 sends all 300000 characters as text.
    ASSERT_EQ(rtcSendMessage(ws, large.data(), -1), RTC_ERR_SUCCESS);
    // Five events are one Open plus the four echoes; the socket must not be deleted before the
    // last echo arrives.
    ASSERT_TRUE(waiter.wait([](auto &events) { return events.size() >= 5; }));
    // Deleting the socket adds no Closed event: the exact count of five below depends on it.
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

TEST_F(LoopbackTest, HostNameAndIpv6LiteralConnect)
{
    // Covers name resolution and a bracketed IPv6 literal; the brackets reach the URL parser,
    // which strips them from the host.
    for (std::string host : {"localhost", "[::1]"}) {
        SCOPED_TRACE(host);
        // A fresh Waiter per host, local to the iteration, so the socket is deleted before the
        // Waiter is destroyed at the end of the loop body.
        Waiter waiter;
        int ws = rtcCreateWebSocket(url(host).c_str());
        ASSERT_GE(ws, 0);
        watch(ws, waiter);
        ASSERT_TRUE(waiter.wait_count(Event::Open, 1));
        rtcDeleteWebSocket(ws);
    }
}

// Each end names the other as "address:port": what a host needs to count a client's
// connections by where they come from. An IPv4 client of the dual-stack server is shown
// as IPv4, not as ::ffff:127.0.0.1. The server learns of a client on its own thread,
// possibly after the client has seen its open, so the test waits for both.
Waiter accepted;
// Runs on the server's thread for each accepted client. A failed lookup is still recorded, as
// "error" plus the code, so the test's wait ends and the prefix check shows the code instead of
// timing out.
void record_remote_address(int, int ws, void *)
{
    // Sixty-four bytes fit a bracketed IPv6 loopback address with a colon and a five-digit port
    // plus the NUL.
    char buffer[64];
    const int n = rtcGetWebSocketRemoteAddress(ws, buffer, sizeof buffer);
    accepted.add({Event::Client, 0, n > 0 ? std::string(buffer) : "error " + std::to_string(n), ws});
}

TEST(WebSocketRemoteAddress, EachEndNamesTheOther)
{
    rtcWsServerConfiguration config{};
    const int server = rtcCreateWebSocketServer(&config, record_remote_address);
    ASSERT_GE(server, 0);
    // The client-side remote address is compared against this text, so the port is kept as a
    // string.
    const std::string port = std::to_string(rtcGetWebSocketServerPort(server));
    // The global Waiter is never cleared, so the expected count of accepted clients grows by one
    // each iteration: 1, then 2.
    size_t clients = 0;
    // Each pair gives the host to dial and the prefix the client must report for the server, IPv4
    // without brackets and IPv6 with them.
    for (const auto &[host, shown] : {std::pair<std::string, std::string>{"127.0.0.1", "127.0.0.1:"},
                                      std::pair<std::string, std::string>{"[::1]", "[::1]:"}}) {
        SCOPED_TRACE(host);
        Waiter waiter;
        const int ws = rtcCreateWebSocket(("ws://" + host + ":" + port + "/").c_str());
        ASSERT_GE(ws, 0);
        watch(ws, waiter);
        ASSERT_TRUE(waiter.wait_count(Event::Open, 1));
        char buffer[64];
        // From the client side, the remote end is the server's listening address and port.
        const int n = rtcGetWebSocketRemoteAddress(ws, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buffer), shown + port);
        EXPECT_EQ(n, static_cast<int>(shown.size() + port.size() + 1)) << "the count includes the NUL";
        // A buffer one byte too small for the terminating NUL is refused outright rather than
        // truncated.
        EXPECT_EQ(rtcGetWebSocketRemoteAddress(ws, buffer, n - 1), RTC_ERR_TOO_SMALL);
        ASSERT_TRUE(accepted.wait_count(Event::Client, ++clients));
        const std::string accepted_address = accepted.events().back().data;
        // rfind with position 0 checks only the prefix, because the client's port is an ephemeral
        // one the test does not know.
        EXPECT_EQ(accepted_address.rfind(shown, 0), 0u) << accepted_address;
        EXPECT_GT(accepted_address.size(), shown.size()) << "with the client's port";
        rtcDeleteWebSocket(ws);
    }
    // No fixture here, so the server is removed by this call.
    rtcCleanup();
}

TEST(WebSocketRemoteAddress, NoneBeforeConnectingAndForUnknownIds)
{
    char buffer[64];
    // 12345 has never been handed out as an id, so the call rejects it as invalid.
    EXPECT_EQ(rtcGetWebSocketRemoteAddress(12345, buffer, sizeof buffer), RTC_ERR_INVALID);
    const int ws = rtcCreateWebSocket(("ws://127.0.0.1:" + std::to_string(unused_port()) + "/").c_str());
    ASSERT_GE(ws, 0);
    // Asked right after creation, while a connection to a port nothing listens on cannot have been
    // established, so no remote address exists yet.
    EXPECT_EQ(rtcGetWebSocketRemoteAddress(ws, buffer, sizeof buffer), RTC_ERR_NOT_AVAIL);
    rtcCleanup();
}

TEST(WebSocketCreate, MalformedUrlsFailAtOnce)
{
    const char *urls[] = {
        "",                        // empty
        "http://example.com/",     // not a WebSocket scheme
        "ws://",                   // no host
        "ws://host:0/",            // port zero
        "ws://host:65536/",        // port out of range
        "ws://host:/",             // empty port
        "ws://[::1/",              // unclosed bracket
        "ws://[not-v6]/",          // bracket without an IPv6 address
        "ws://host/path#fragment", // fragments are not allowed
        "ws://us er@host/",        // space and user info
    };
    for (const char *url : urls) {
        SCOPED_TRACE(url);
        // Each bad URL is refused synchronously with a negative id, so no socket or callback ever
        // exists for it.
        EXPECT_LT(rtcCreateWebSocket(url), 0);
    }
    // A null URL is refused the same way.
    EXPECT_LT(rtcCreateWebSocket(nullptr), 0);
    rtcCleanup();
}

TEST(WebSocketCreate, RefusedConnectionIsAnErrorThenClosed)
{
    Waiter waiter;
    int ws = rtcCreateWebSocket(("ws://127.0.0.1:" + std::to_string(unused_port()) + "/").c_str());
    ASSERT_GE(ws, 0);
    watch(ws, waiter);
    // Waiting for Closed rather than Error makes sure both events have been delivered before they
    // are counted.
    ASSERT_TRUE(waiter.wait_count(Event::Closed, 1));
    auto events = waiter.events();
    // Exactly two events: Error then Closed, and never an Open.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Event::Error);
    EXPECT_EQ(events[0].data, "connection refused");
    EXPECT_FALSE(rtcIsOpen(ws));
    // Once closed, sending fails with a negative code instead of being queued.
    EXPECT_LT(rtcSendMessage(ws, "x", -1), 0);
    rtcCleanup();
}

TEST_F(LoopbackTest, TakenPortFailsTheSecondServer)
{
    rtcWsServerConfiguration config{};
    // Asks for the very port the fixture's server already holds, so binding it must fail.
    config.port = static_cast<uint16_t>(port_);
    EXPECT_LT(rtcCreateWebSocketServer(&config, echo_client), 0);
}

TEST_F(LoopbackTest, ManyConcurrentConnectionsEachGetTheirOwnEcho)
{
    // Two hundred sockets all report into the one fixture Waiter; the event id tells them apart.
    constexpr int connections = 200;
    std::vector<int> sockets;
    for (int i = 0; i < connections; ++i) {
        int ws = rtcCreateWebSocket(url().c_str());
        ASSERT_GE(ws, 0);
        watch(ws, waiter_);
        sockets.push_back(ws);
    }
    ASSERT_TRUE(waiter_.wait_count(Event::Open, connections));
    for (int ws : sockets)
        ASSERT_EQ(rtcSendMessage(ws, ("from " + std::to_string(ws)).c_str(), -1), RTC_ERR_SUCCESS);
    ASSERT_TRUE(waiter_.wait_count(Event::Text, connections));
    for (auto &event : waiter_.events()) {
        if (event.kind == Event::Text) {
            // Each echo must reach the socket that sent it: "from 17" may only arrive as an event
            // of socket 17.
            EXPECT_EQ(event.data, "from " + std::to_string(event.id));
        }
    }
}

// The server's socket is handed out only after its handshake, and holds back its
// events until the client callback returns, so nothing the peer sends at once is lost.
struct HeldServer {
    // Set by the server callback with the new socket's id, telling the test the callback is now
    // running.
    std::promise<int> accepted;
    std::promise<void> release;
    // The callback waits on this shared future; release is fulfilled by the test once the early
    // message has been sent.
    std::shared_future<void> released = release.get_future().share();
    // Collects events of the server-side socket, registered only after the callback is released.
    Waiter waiter;
};
// A captureless lambda is needed to pass as a C function pointer, so the callback reaches the
// test's state through this global.
HeldServer *held_server = nullptr;

TEST_F(LoopbackTest, ServerSocketKeepsEarlyMessagesUntilTheClientCallbackReturns)
{
    HeldServer held;
    held_server = &held;
    rtcWsServerConfiguration config{};
    int server = rtcCreateWebSocketServer(&config, [](int, int ws, void *) {
        EXPECT_TRUE(rtcIsOpen(ws)); // handed out open
        held_server->accepted.set_value(ws);
        // Bounded at ten seconds, so a failing test cannot block the server thread forever.
        held_server->released.wait_for(std::chrono::seconds(10));
        // Handlers are registered only here, after the socket is already open and may already have
        // received data.
        watch(ws, held_server->waiter);
    });
    ASSERT_GE(server, 0);
    auto accepted = held.accepted.get_future();
    // No path in the URL: the parser supplies "/".
    int ws = rtcCreateWebSocket(("ws://127.0.0.1:" + std::to_string(rtcGetWebSocketServerPort(server))).c_str());
    watch(ws, waiter_);
    ASSERT_TRUE(waiter_.wait_count(Event::Open, 1));
    // Sent once the client is open, while the server callback is still blocked.
    ASSERT_EQ(rtcSendMessage(ws, "early", -1), RTC_ERR_SUCCESS);
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The message is (very likely) read by the server while the callback still blocks.
    ASSERT_EQ(rtcSendMessage(ws, "later", -1), RTC_ERR_SUCCESS);
    // Lets the callback register its handlers and return; only then may the held events be
    // delivered.
    held.release.set_value();
    ASSERT_TRUE(held.waiter.wait_count(Event::Text, 2));
    auto events = held.waiter.events();
    // The open was registered late, after the socket opened: it still fires, once, first.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, Event::Open);
    EXPECT_EQ(events[1].data, "early");
    EXPECT_EQ(events[2].data, "later");
    rtcCleanup();
}

// Deleting a socket from inside its own callback must not deadlock, and nothing of
// it starts afterwards.
std::atomic<int> calls_after_delete{0};
std::atomic<bool> deleted{false};
// Every message after the first one to arrive finds deleted set and is counted as a call that
// should not have happened.
void delete_self(int id, const char *, int, void *)
{
    if (deleted.load())
        ++calls_after_delete;
    // The flag is set only after the delete call returns; deleting from inside the socket's own
    // callback must not block.
    rtcDeleteWebSocket(id);
    deleted = true;
}

TEST_F(LoopbackTest, DeleteFromOwnCallbackEndsItsCallbacks)
{
    // Globals keep their values across repeated test runs, so both are reset here.
    deleted = false; // a repeated run starts again
    calls_after_delete = 0;
    int ws = rtcCreateWebSocket(url().c_str());
    watch(ws, waiter_);
    ASSERT_TRUE(waiter_.wait_count(Event::Open, 1));
    // Replaces the Waiter's message handler, so echoes of this socket are no longer recorded.
    rtcSetMessageCallback(ws, delete_self);
    // Fifty echoes are requested; only the first may reach delete_self. Send results are not
    // checked, since later sends may already find the socket deleted.
    for (int i = 0; i < 50; ++i)
        rtcSendMessage(ws, "echo me", -1);
    // A second socket's round trip runs through the same server after the first's echoes.
    Waiter other;
    int ws2 = rtcCreateWebSocket(url().c_str());
    watch(ws2, other);
    ASSERT_TRUE(other.wait_count(Event::Open, 1));
    rtcSendMessage(ws2, "marker", -1);
    // Once the marker's echo is back, the server has handled the first socket's messages before
    // it.
    ASSERT_TRUE(other.wait_count(Event::Text, 1));
    rtcCleanup(); // joins every callback thread: whatever was going to run has run
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(calls_after_delete.load(), 0);
    // A socket deleted by its own callback reports no Closed event either.
    EXPECT_EQ(Waiter::count_of(waiter_.events(), Event::Closed), 0u);
}

TEST_F(LoopbackTest, DeletedServerRefusesNewConnections)
{
    ASSERT_EQ(rtcDeleteWebSocketServer(server_), RTC_ERR_SUCCESS);
    // A second delete of the same id finds nothing and returns RTC_ERR_INVALID.
    EXPECT_EQ(rtcDeleteWebSocketServer(server_), RTC_ERR_INVALID);
    int ws = rtcCreateWebSocket(url().c_str());
    watch(ws, waiter_);
    // The connection attempt ends in Closed without ever reaching Open.
    ASSERT_TRUE(waiter_.wait_count(Event::Closed, 1));
    EXPECT_EQ(Waiter::count_of(waiter_.events(), Event::Open), 0u);
}

TEST_F(LoopbackTest, OversizedMessageClosesTheConnection)
{
    rtcWsServerConfiguration config{};
    // The limit is inclusive: a message of exactly 1000 bytes passes and 1001 bytes ends the
    // connection.
    config.maxMessageSize = 1000;
    int small = rtcCreateWebSocketServer(&config, echo_client);
    ASSERT_GE(small, 0);
    int ws = rtcCreateWebSocket(("ws://127.0.0.1:" + std::to_string(rtcGetWebSocketServerPort(small))).c_str());
    watch(ws, waiter_);
    ASSERT_TRUE(waiter_.wait_count(Event::Open, 1));
    std::string at_limit(1000, 'a'), over(1001, 'b');
    ASSERT_EQ(rtcSendMessage(ws, at_limit.c_str(), -1), RTC_ERR_SUCCESS);
    ASSERT_TRUE(waiter_.wait_count(Event::Text, 1));
    ASSERT_EQ(rtcSendMessage(ws, over.c_str(), -1), RTC_ERR_SUCCESS);
    ASSERT_TRUE(waiter_.wait_count(Event::Closed, 1));
    // Only the 1000-byte echo arrived; the oversized message was never echoed.
    EXPECT_EQ(Waiter::count_of(waiter_.events(), Event::Text), 1u);
}

TEST_F(LoopbackTest, SendsFromManyThreadsKeepEachThreadsOrder)
{
    int ws = rtcCreateWebSocket(url().c_str());
    watch(ws, waiter_);
    ASSERT_TRUE(waiter_.wait_count(Event::Open, 1));
    // Four senders of 200 messages each, 800 in all.
    constexpr int threads = 4, per_thread = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([ws, t] {
            for (int i = 0; i < per_thread; ++i) {
                std::string text = std::to_string(t) + ":" + std::to_string(i);
                // Each message is "thread:index", for example "2:17"; the result is not checked.
                rtcSendMessage(ws, text.c_str(), -1);
            }
        });
    for (auto &sender : senders)
        sender.join();
    ASSERT_TRUE(waiter_.wait_count(Event::Text, threads * per_thread));
    std::vector<int> next(threads, 0);
    for (auto &event : waiter_.events()) {
        if (event.kind != Event::Text)
            continue;
        // For "2:17", t is 2, and the check below expects next[2] to be 17 and then moves it to
        // 18.
        int t = std::stoi(event.data.substr(0, event.data.find(':')));
        // Messages of different threads may interleave, but each thread's indices must arrive as
        // 0, 1, 2 and so on.
        EXPECT_EQ(std::stoi(event.data.substr(event.data.find(':') + 1)), next[t]++);
    }
}

TEST(WebSocketServer, SilentConnectionIsDroppedAfterTheHandshakeTimeout)
{
    rtcWsServerConfiguration config{};
    // The server ends the connection if the handshake is not complete within 100 ms.
    config.connectionTimeout = 100; // ms
    int server = rtcCreateWebSocketServer(&config, echo_client);
    ASSERT_GE(server, 0);
    {
        rtc_test::RawClient client(static_cast<uint16_t>(rtcGetWebSocketServerPort(server)));
        ASSERT_TRUE(client.connected());
        // Sends only the 16-byte request line and never the headers or the blank line.
        ASSERT_TRUE(client.send_all("GET / HTTP/1.1\r\n", 16));  // and never the rest
        ASSERT_TRUE(client.wait_readable(rtc_test::io_wait_ms)); // the server ends it well within the wait
        char byte;
        // recv returning 0 means the server closed the connection without sending anything.
        EXPECT_EQ(::recv(client.fd(), &byte, 1, 0), 0);
    }
    rtcCleanup();
}

TEST(WebSocketServer, NonWebSocketRequestGetsAnHttpErrorAndNoSocket)
{
    // Static, so the captureless lambda can reach it without a capture.
    static std::atomic<int> handed_out{0};
    rtcWsServerConfiguration config{};
    int server = rtcCreateWebSocketServer(&config, [](int, int, void *) { ++handed_out; });
    ASSERT_GE(server, 0);
    std::string reply;
    {
        rtc_test::RawClient client(static_cast<uint16_t>(rtcGetWebSocketServerPort(server)));
        ASSERT_TRUE(client.connected());
        // A plain GET with no Upgrade header, which the server answers with an HTTP status instead
        // of a socket.
        std::string request = "GET /status HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_TRUE(client.send_all(request.data(), request.size()));
        char chunk[512];
        for (;;) {
            ASSERT_TRUE(client.wait_readable(rtc_test::io_wait_ms));
            ssize_t got = ::recv(client.fd(), chunk, sizeof chunk, 0);
            // Zero means the server closed the connection after its reply; reading stops there.
            if (got <= 0)
                break;
            reply.append(chunk, static_cast<size_t>(got));
        }
    }
    // 426 is the status the handshake checks give a request that does not ask for an upgrade.
    EXPECT_EQ(reply.rfind("HTTP/1.1 426", 0), 0u) << reply;
    rtcCleanup();
    // Read after rtcCleanup, so any callback still pending has had its chance to run.
    EXPECT_EQ(handed_out.load(), 0);
}

// A peer that completes the upgrade and then never reads: what we queue for it
// must stay bounded, and sending must start failing instead of growing memory.
TEST(WebSocketClient, DataQueuedForAPeerThatNeverReadsIsBounded)
{
    // A bare listener stands in for the server so the test controls when, and whether, data is
    // read.
    int listener = rtc_test::blocking_tcp_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);

    Waiter waiter;
    int ws = rtcCreateWebSocket(("ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/").c_str());
    watch(ws, waiter);
    // Waits up to ten seconds for the client's connection to arrive.
    ASSERT_EQ(rtc_test::poll_readable(listener, 10000), 1);
    int peer = static_cast<int>(::accept(listener, nullptr, nullptr));
    ASSERT_GE(peer, 0);
    std::string request;
    // Reads until the blank line that ends the request head.
    while (request.find("\r\n\r\n") == std::string::npos) {
        ASSERT_EQ(rtc_test::poll_readable(peer, 10000), 1);
        char chunk[1024];
        ssize_t got = ::recv(peer, chunk, sizeof chunk, 0);
        ASSERT_GT(got, 0);
        request.append(chunk, static_cast<size_t>(got));
    }
    // 19 is the length of "Sec-WebSocket-Key: ", so key_at points at the key itself.
    size_t key_at = request.find("Sec-WebSocket-Key: ") + 19;
    std::string key = request.substr(key_at, request.find("\r\n", key_at) - key_at);
    std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: " +
                           rtc::ws::accept_value(key) + "\r\n\r\n";
    ASSERT_EQ(::send(peer, response.data(), response.size(), 0), static_cast<ssize_t>(response.size()));
    ASSERT_TRUE(waiter.wait_count(Event::Open, 1));

    // One-MiB messages, up to 200 of them, 200 MiB in all.
    std::string chunk(1 << 20, 'q');
    size_t accepted = 0;
    int result = RTC_ERR_SUCCESS;
    // Stops at the first send that does not succeed.
    for (int i = 0; i < 200 && result == RTC_ERR_SUCCESS; ++i) {
        result = rtcSendMessage(ws, chunk.data(), static_cast<int>(chunk.size()));
        if (result == RTC_ERR_SUCCESS)
            accepted += chunk.size();
    }
    EXPECT_EQ(result, RTC_ERR_FAILURE);
    // The queue limit plus what the kernel buffers took; far below the 200 MiB offered.
    EXPECT_GE(accepted, rtc::ws::max_pending_send_bytes - chunk.size());
    EXPECT_LT(accepted, 2 * rtc::ws::max_pending_send_bytes + (16u << 20));
    // Cleanup runs before the peer is closed, so the client is not left reacting to a reset
    // connection while the test still runs.
    rtcCleanup();
    rtc::sys::close_socket(peer);
    rtc::sys::close_socket(listener);
}

} // namespace
