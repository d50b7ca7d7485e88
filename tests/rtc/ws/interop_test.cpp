// Our WebSocket client and server against an independent implementation
// (python3-websockets), over loopback, with ws and wss.
#include "support/child_process.h"
#include "rtc/rtc.h"
#include "waiter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;
using rtc_test::Event;
using rtc_test::Waiter;
using test_support::ChildProcess;

// RTC_WS_TEST_DIR is a macro naming the directory that holds ws_peer.py and make_test_ca.sh.
const std::string peer_script = std::string(RTC_WS_TEST_DIR) + "/ws_peer.py";
const std::string python = "/usr/bin/python3";

using rtc_test::on_closed;
using rtc_test::on_error;
using rtc_test::on_message;
using rtc_test::on_open;

// Routes all four callbacks to the shared rtc_test handlers, with waiter as the user pointer; a
// negative id is returned unchanged before any callback is set, so callers check it.
int open_socket(const std::string &url, Waiter &waiter)
{
    int ws = rtcCreateWebSocket(url.c_str());
    if (ws < 0)
        return ws;
    rtcSetUserPointer(ws, &waiter);
    rtcSetOpenCallback(ws, on_open);
    rtcSetClosedCallback(ws, on_closed);
    rtcSetErrorCallback(ws, on_error);
    rtcSetMessageCallback(ws, on_message);
    return ws;
}

// Waits for the n-th message event and returns it.
std::optional<Event> nth_message(Waiter &waiter, size_t n)
{
    // Keeps only Text and Binary events in their order, so open, closed and error events do not
    // shift the count.
    auto messages = [](const std::vector<Event> &events) {
        std::vector<Event> out;
        for (auto &e : events)
            if (e.kind == Event::Text || e.kind == Event::Binary)
                out.push_back(e);
        return out;
    };
    // n is 1-based: n = 2 waits for a second message and returns element [1]; the predicate
    // rescans every event each time, and nullopt means wait gave up.
    if (!waiter.wait([&](auto &events) { return messages(events).size() >= n; }))
        return std::nullopt;
    return messages(waiter.events())[n - 1];
}

// A python3-websockets server on a free loopback port.
class PythonServer {
public:
    explicit PythonServer(std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {python, peer_script, "server"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process_ = std::make_unique<ChildProcess>(argv);
        auto line = process_->read_line(10s);
        // A prefix test: "PORT 40123" gives substr(5) = "40123". Any other first line, or none
        // within 10 s, leaves port_ at 0, which each test checks.
        if (line && line->rfind("PORT ", 0) == 0)
            port_ = std::stoi(line->substr(5));
    }
    int port() const { return port_; }
    ChildProcess &process() { return *process_; }

private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

class InteropTest : public ::testing::Test {
protected:
    void TearDown() override { rtcCleanup(); }
    // Outlives every callback: the fixture is destroyed after TearDown's rtcCleanup.
    Waiter waiter;
};

TEST_F(InteropTest, OurClientExchangesEveryKindOfMessageWithPythonServer)
{
    PythonServer server;
    ASSERT_GT(server.port(), 0) << "python3-websockets server did not start";
    int ws = open_socket("ws://127.0.0.1:" + std::to_string(server.port()) + "/", waiter);
    ASSERT_GE(ws, 0);
    ASSERT_TRUE(waiter.wait_count(Event::Open, 1));

    // 700000 is past 65535, so the frame needs the 64-bit length form; i * 7 cut to a char gives a
    // byte pattern that a lost or reordered chunk would change.
    std::string large(700000, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7);
    // Some sends are commands to the peer script ("fragments", "ping", later "close" and "huge"),
    // so their expected reply differs from the sent text.
    struct Case {
        const char *what;
        std::string send;
        bool text;
        Event::Kind reply_kind;
        std::string reply;
    } cases[] = {
        {"short text", "hello", true, Event::Text, "hello"},
        {"UTF-8 text",
         "gr\xc3\xbc\xc3\x9f"
         "e",
         true, Event::Text,
         "gr\xc3\xbc\xc3\x9f"
         "e"},
        {"binary with NUL", std::string("\x00\xff\x10", 3), false, Event::Binary, std::string("\x00\xff\x10", 3)},
        {"empty binary", "", false, Event::Binary, ""},
        {"large binary (64-bit length)", large, false, Event::Binary, large},
        {"fragmented text from the peer", "fragments", true, Event::Text, "abcdef"},
        {"peer's ping answered with our pong", "ping", true, Event::Text, "pong-received"},
    };
    // One connection runs every case in turn; n counts messages so far, so each reply is found by
    // its position, not by the last event.
    size_t n = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Size -1 sends text from a NUL-terminated string; a real size sends binary, which keeps
        // embedded NULs and allows the empty message.
        int size = c.text ? -1 : static_cast<int>(c.send.size());
        ASSERT_EQ(rtcSendMessage(ws, c.send.data(), size), RTC_ERR_SUCCESS);
        auto reply = nth_message(waiter, ++n);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind, c.reply_kind);
        EXPECT_EQ(reply->data, c.reply);
    }

    // The peer's close handshake ends in our closed callback, without an error.
    ASSERT_EQ(rtcSendMessage(ws, "close", -1), RTC_ERR_SUCCESS);
    // Waiting for Closed first means the error count below covers the whole close.
    ASSERT_TRUE(waiter.wait_count(Event::Closed, 1));
    EXPECT_FALSE(rtcIsOpen(ws));
    EXPECT_EQ(Waiter::count_of(waiter.events(), Event::Error), 0u);
    EXPECT_EQ(server.process().read_line(10s), "CLOSED 4000");
}

TEST_F(InteropTest, DeletingOurClientClosesNormally)
{
    PythonServer server;
    ASSERT_GT(server.port(), 0);
    int ws = open_socket("ws://localhost:" + std::to_string(server.port()), waiter);
    ASSERT_TRUE(waiter.wait_count(Event::Open, 1));
    rtcDeleteWebSocket(ws);
    // 1000 is the normal-closure code, so deleting our client must send a close frame rather than
    // just drop the connection.
    EXPECT_EQ(server.process().read_line(10s), "CLOSED 1000");
}

TEST_F(InteropTest, OversizedMessageFromPeerIsRefusedWith1009)
{
    PythonServer server;
    ASSERT_GT(server.port(), 0);
    int ws = open_socket("ws://127.0.0.1:" + std::to_string(server.port()), waiter);
    ASSERT_TRUE(waiter.wait_count(Event::Open, 1));
    // The script is asked for a 2000000-byte message; our side must refuse it with 1009, the code
    // for a message too big, reporting one error and delivering no message.
    ASSERT_EQ(rtcSendMessage(ws, "huge 2000000", -1), RTC_ERR_SUCCESS);
    ASSERT_TRUE(waiter.wait_count(Event::Closed, 1));
    auto events = waiter.events();
    ASSERT_EQ(Waiter::count_of(events, Event::Error), 1u);
    EXPECT_EQ(Waiter::count_of(events, Event::Binary), 0u);
    EXPECT_EQ(server.process().read_line(10s), "CLOSED 1009");
}

TEST_F(InteropTest, PythonClientAgainstOurServer)
{
    rtcWsServerConfiguration config{};
    config.maxMessageSize = 100000;
    int server = rtcCreateWebSocketServer(&config, [](int, int ws, void *) {
        rtcSetMessageCallback(ws, [](int id, const char *data, int size, void *) { rtcSendMessage(id, data, size); });
    });
    ASSERT_GE(server, 0);
    std::string url = "ws://127.0.0.1:" + std::to_string(rtcGetWebSocketServerPort(server)) + "/game";
    // The script is given the URL including the /game path and reports a verdict line; its exit
    // status is checked as well.
    ChildProcess client({python, peer_script, "client", url});
    auto verdict = client.read_line(30s);
    EXPECT_EQ(verdict, "PASS");
    EXPECT_EQ(client.wait(10s), 0);
}

// A CA made for the test, trusted through SSL_CERT_FILE, and a server certificate for "localhost".
class TlsInteropTest : public InteropTest {
protected:
    void SetUp() override
    {
        // The process id in the name keeps concurrent runs from sharing certificate files.
        dir_ = std::filesystem::temp_directory_path() / ("rtc-ws-ca-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // If this assertion fails, SetUp returns and server_ stays null; TearDown still runs, and
        // resetting a null server_ and removing dir_ both hold.
        ASSERT_EQ(test_support::run_command({"/bin/sh", std::string(RTC_WS_TEST_DIR) + "/make_test_ca.sh", dir_}, 30s),
                  0);
        server_ = std::make_unique<PythonServer>(std::vector<std::string>{"--cert", (dir_ / "server.pem").string(),
                                                                          "--key", (dir_ / "server.key").string()});
        ASSERT_GT(server_->port(), 0);
    }
    void TearDown() override
    {
        // rtcCleanup runs first so our clients are gone before the Python server's process is
        // ended, and SSL_CERT_FILE is unset only afterwards.
        InteropTest::TearDown();
        server_.reset();
        ::unsetenv("SSL_CERT_FILE");
        std::filesystem::remove_all(dir_);
    }
    std::string url(const std::string &host) const
    {
        return "wss://" + host + ":" + std::to_string(server_->port()) + "/";
    }

    std::filesystem::path dir_;
    std::unique_ptr<PythonServer> server_;
};

// Set before the socket is created, so verification trusts the test CA; TearDown unsets it.
TEST_F(TlsInteropTest, VerifiedServerCarriesMessages)
{
    ::setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    int ws = open_socket(url("localhost"), waiter);
    ASSERT_GE(ws, 0);
    ASSERT_TRUE(waiter.wait_count(Event::Open, 1));
    ASSERT_EQ(rtcSendMessage(ws, "over TLS", -1), RTC_ERR_SUCCESS);
    auto reply = nth_message(waiter, 1);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, "over TLS");
}

TEST_F(TlsInteropTest, UntrustedOrMismatchedCertificateIsAnErrorNeverAnOpen)
{
    struct Case {
        const char *what;
        const char *ca_file;
        const char *host;
    } cases[] = {
        {"certificate from a CA we do not trust", "other_ca.pem", "localhost"},
        {"trusted certificate for another name", "ca.pem", "127.0.0.1"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("SSL_CERT_FILE", (dir_ / c.ca_file).c_str(), 1);
        // A fresh waiter per case shadows the fixture's, so events from the earlier case do not
        // count; it lives until after rtcDeleteWebSocket.
        Waiter waiter;
        int ws = open_socket(url(c.host), waiter);
        ASSERT_GE(ws, 0);
        // A failed verification must end in Closed with exactly one Error and no Open, so
        // events[0] is expected to be that error.
        ASSERT_TRUE(waiter.wait_count(Event::Closed, 1));
        auto events = waiter.events();
        EXPECT_EQ(Waiter::count_of(events, Event::Open), 0u);
        ASSERT_EQ(Waiter::count_of(events, Event::Error), 1u);
        EXPECT_NE(events[0].data.find("TLS: certificate verification failed"), std::string::npos) << events[0].data;
        rtcDeleteWebSocket(ws);
    }
}

// Both ends are ours here; ca.pem lets our client trust our server's certificate for "localhost".
TEST_F(TlsInteropTest, OurClientAgainstOurTlsServer)
{
    ::setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    std::string cert = (dir_ / "server.pem").string(), key = (dir_ / "server.key").string();
    rtcWsServerConfiguration config{};
    config.enableTls = true;
    config.certificatePemFile = cert.c_str();
    config.keyPemFile = key.c_str();
    int server = rtcCreateWebSocketServer(&config, [](int, int ws, void *) {
        rtcSetMessageCallback(ws, [](int id, const char *data, int size, void *) { rtcSendMessage(id, data, size); });
    });
    ASSERT_GE(server, 0);
    int ws = open_socket("wss://localhost:" + std::to_string(rtcGetWebSocketServerPort(server)) + "/", waiter);
    ASSERT_TRUE(waiter.wait_count(Event::Open, 1));
    // 200000 bytes is far past the 16 KiB limit on a TLS record's plaintext.
    std::string large(200000, 'L'); // spans many TLS records
    ASSERT_EQ(rtcSendMessage(ws, large.data(), static_cast<int>(large.size())), RTC_ERR_SUCCESS);
    auto reply = nth_message(waiter, 1);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, large);

    // Only the key path differs from a configuration that worked, so a negative result comes from
    // the missing key file.
    rtcWsServerConfiguration missing_key = config;
    missing_key.keyPemFile = "/nonexistent.key";
    EXPECT_LT(rtcCreateWebSocketServer(&missing_key, nullptr), 0);
}

} // namespace
