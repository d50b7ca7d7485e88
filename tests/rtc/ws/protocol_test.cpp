// The pure protocol pieces: URL parsing, frame encoding and reading, the upgrade
// handshake. RFC 6455 vectors are marked with their section.
#include "rtc/ws/frame.h"
#include "rtc/ws/frame_input.h"
#include "rtc/ws/handshake.h"
#include "rtc/ws/url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace rtc::ws;
using Kind = ReaderEvent::Kind;

// Truncates each int to 8 bits, so a test can mix values such as 0x81 and 'H' in one list.
std::vector<uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Copies the characters as raw bytes, with no terminator.
std::vector<uint8_t> text_bytes(const std::string &text)
{
    return {text.begin(), text.end()};
}

// Feeds the whole input, one byte at a time (to catch readers that need it all at
// once), and collects the events.
std::vector<ReaderEvent> read_all(FrameReader &reader, const std::vector<uint8_t> &input, bool bytewise = true)
{
    // Pending holds bytes the reader has not yet consumed; whatever a read reports as used is
    // dropped from its front.
    std::vector<ReaderEvent> events;
    std::vector<uint8_t> pending;
    size_t fed = 0;
    while (fed < input.size() || !pending.empty()) {
        if (fed < input.size())
            pending.insert(pending.end(), input.begin() + static_cast<long>(fed),
                           input.begin() + static_cast<long>(bytewise ? fed + 1 : input.size()));
        // Advances one byte at a time, or jumps straight to the end when feeding everything at
        // once.
        fed = bytewise ? fed + 1 : input.size();
        // One read yields at most one event, so reading repeats until a call neither consumes
        // bytes nor reports an event.
        for (;;) {
            ReaderEvent event;
            size_t used = reader.read(pending.data(), pending.size(), event);
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
            if (event.kind != Kind::None)
                events.push_back(event);
            // A Fail event ends the stream; nothing after it is read.
            if (event.kind == Kind::Fail)
                return events;
            if (used == 0 && event.kind == Kind::None)
                break;
        }
        // With all input fed and bytes still pending that the reader will not consume, an
        // incomplete frame is left and the loop would never end, so it stops here.
        if (fed >= input.size() && !pending.empty())
            break;
    }
    return events;
}

// A peer that ends every write inside a frame: the input keeps the unfinished frame and
// one read, however long the stream, and every message comes out whole.
TEST(FrameInput, StreamSplitInsideFramesKeepsOnlyTheUnfinishedFrame)
{
    // Twenty thousand masked frames of 106 bytes each, a 6-byte header plus 100 bytes of payload,
    // delivered in 4096-byte pieces, most of which end inside a frame.
    constexpr size_t message_bytes = 100, messages = 20000, chunk = 4096;
    std::vector<uint8_t> stream;
    uint8_t mask_key[4] = {1, 2, 3, 4};
    for (size_t i = 0; i < messages; ++i) {
        std::vector<uint8_t> payload(message_bytes, static_cast<uint8_t>(i));
        encode_frame(stream, Opcode::Binary, payload.data(), payload.size(), mask_key);
    }
    // The first argument is true, as in the server readers below, so the masked frames are
    // accepted.
    FrameInput input(true, 1 << 20);
    size_t received = 0, most_held = 0;
    for (size_t at = 0; at < stream.size(); at += chunk) {
        size_t take = std::min(chunk, stream.size() - at);
        // prepare reserves room for a full chunk, and commit records only the bytes actually
        // copied, fewer on the last piece.
        std::memcpy(input.prepare(chunk), stream.data() + at, take);
        input.commit(take);
        // Measured after each commit and before draining, when the most is held.
        most_held = std::max(most_held, input.held());
        for (ReaderEvent event; input.next(event), event.kind != Kind::None; ++received) {
            ASSERT_EQ(event.kind, Kind::Binary);
            // Each payload byte is the message index cut to 8 bits, so any lost or repeated
            // message shows up as a mismatch.
            ASSERT_EQ(event.payload, std::vector<uint8_t>(message_bytes, static_cast<uint8_t>(received)));
        }
    }
    EXPECT_EQ(received, messages);
    // The bound does not grow with the length of the stream, only with the frame and chunk sizes.
    EXPECT_LE(most_held, 2 * (message_bytes + max_frame_header) + chunk) << "of " << stream.size() << " bytes sent";
}

TEST(Url, ParsesTheFormsWeAccept)
{
    struct Case {
        const char *text;
        bool secure;
        const char *host;
        bool ipv6;
        uint16_t port;
        const char *resource;
        const char *host_header;
    } cases[] = {
        {"ws://example.com", false, "example.com", false, 80, "/", "example.com"},
        {"wss://example.com/ws", true, "example.com", false, 443, "/ws", "example.com"},
        {"WSS://Example.com:8443/a/b?x=1&y=2", true, "Example.com", false, 8443, "/a/b?x=1&y=2", "Example.com:8443"},
        {"ws://127.0.0.1:9000/", false, "127.0.0.1", false, 9000, "/", "127.0.0.1:9000"},
        {"ws://[::1]:9000/ws", false, "::1", true, 9000, "/ws", "[::1]:9000"},
        {"wss://[2001:db8::7]/", true, "2001:db8::7", true, 443, "/", "[2001:db8::7]"},
        {"ws://host?query", false, "host", false, 80, "/?query", "host"},
        {"ws://host:80/", false, "host", false, 80, "/", "host"}, // default port left out of Host
    };
    // The cases show the scheme is matched without regard to case while the host keeps its case,
    // default ports are 80 and 443, brackets are stripped from an IPv6 host but kept in the Host
    // header, and a default port is left out of that header even when written.
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto url = parse_url(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->secure, c.secure);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->host_is_ipv6, c.ipv6);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->resource, c.resource);
        EXPECT_EQ(host_header(*url), c.host_header);
    }
}

TEST(Url, RejectsMalformedText)
{
    const char *cases[] = {
        "",
        "ws:/host",
        "wss:host",
        "ftp://host/",
        "ws://",
        "ws://:80/",
        "ws://host:/",
        "ws://host:0",
        "ws://host:65536",
        "ws://host:12a",
        "ws://host:123456",
        "ws://[::1",
        "ws://[]/",
        "ws://[::1]x/",
        "ws://[zz::1]/",
        "ws://a b/",
        "ws://user@host/",
        "ws://host/#frag",
        "ws://host/pa th",
        "ws://host/\x01",
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_url(text));
    }
    // The path alone is max_url_chars long, so with the scheme and host the URL is over the limit.
    EXPECT_FALSE(parse_url("ws://h/" + std::string(max_url_chars, 'a')));
}

TEST(Frame, EncodesTheRfcExamples)
{
    // RFC 6455 section 5.7: unmasked "Hello", and masked "Hello" with key 37 fa 21 3d.
    std::vector<uint8_t> out;
    // A null key sends the frame unmasked. 0x81 is FIN plus the text opcode, and 0x05 is the
    // length.
    encode_frame(out, Opcode::Text, reinterpret_cast<const uint8_t *>("Hello"), 5, nullptr);
    EXPECT_EQ(out, bytes({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}));
    out.clear();
    uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    // 0x85 is the mask bit plus length 5; the payload bytes are "Hello" XORed with the repeating
    // key.
    encode_frame(out, Opcode::Text, reinterpret_cast<const uint8_t *>("Hello"), 5, key);
    EXPECT_EQ(out, bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
}

TEST(Frame, LengthFormsRoundTripAtTheirBoundaries)
{
    // 125/126 and 65535/65536 are where the 7-bit, 16-bit and 64-bit forms change.
    for (size_t size : {size_t{0}, size_t{125}, size_t{126}, size_t{65535}, size_t{65536}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> payload(size, 0xA5), wire;
        uint8_t key[4] = {1, 2, 3, 4};
        encode_frame(wire, Opcode::Binary, payload.data(), payload.size(), key);
        // Two base bytes and a 4-byte mask key make 6; the 16-bit form adds 2 and the 64-bit form
        // adds 8. For example, 126 bytes give an 8-byte header and 134 bytes in all.
        size_t expected_header = size < 126 ? 6 : size <= 65535 ? 8 : 14;
        EXPECT_EQ(wire.size(), expected_header + size);
        FrameReader server(true, 1 << 20);
        // Only sizes under 200 are fed byte by byte; the larger frames are fed whole.
        auto events = read_all(server, wire, size < 200);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, Kind::Binary);
        EXPECT_EQ(events[0].payload, payload);
    }
}

TEST(FrameReader, ReadsRfcExamplesAsAClient)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> wire;
        Kind kind;
        std::string payload;
    } cases[] = {
        // RFC 6455 section 5.7
        {"single unmasked text", bytes({0x81, 0x05, 'H', 'e', 'l', 'l', 'o'}), Kind::Text, "Hello"},
        {"fragmented text", bytes({0x01, 0x03, 'H', 'e', 'l', 0x80, 0x02, 'l', 'o'}), Kind::Text, "Hello"},
        {"ping", bytes({0x89, 0x05, 'H', 'e', 'l', 'l', 'o'}), Kind::Ping, "Hello"},
        {"pong", bytes({0x8a, 0x05, 'H', 'e', 'l', 'l', 'o'}), Kind::Pong, "Hello"},
        {"empty binary", bytes({0x82, 0x00}), Kind::Binary, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // False is the client role, which accepts the unmasked frames a server sends.
        FrameReader client(false, 1 << 20);
        auto events = read_all(client, c.wire);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, c.kind);
        EXPECT_EQ(std::string(events[0].payload.begin(), events[0].payload.end()), c.payload);
    }
}

TEST(FrameReader, ControlFramesMayInterleaveWithFragments)
{
    // RFC 6455 section 5.4: a ping between the fragments of a message.
    FrameReader client(false, 1 << 20);
    // Binary "a" without FIN, an empty ping, a continuation "b", then a final continuation "c".
    // The ping is reported before the message it interrupts.
    auto events = read_all(client, bytes({0x02, 0x01, 'a', 0x89, 0x00, 0x00, 0x01, 'b', 0x80, 0x01, 'c'}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::Ping);
    EXPECT_EQ(events[1].kind, Kind::Binary);
    EXPECT_EQ(events[1].payload, text_bytes("abc"));
}

TEST(FrameReader, CloseFramesCarryCodeAndReason)
{
    FrameReader client(false, 1 << 20);
    // 0x03e8 is close code 1000, followed by the reason "bye".
    auto events = read_all(client, bytes({0x88, 0x05, 0x03, 0xe8, 'b', 'y', 'e'}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Close);
    EXPECT_EQ(events[0].code, 1000);
    EXPECT_EQ(events[0].payload, text_bytes("bye"));

    FrameReader bare(false, 1 << 20);
    // A close frame with no body reports the no_status code instead of failing.
    events = read_all(bare, bytes({0x88, 0x00}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, close_code::no_status);
}

TEST(FrameReader, ProtocolViolationsFailWithTheRightCode)
{
    struct Case {
        const char *what;
        bool is_server;
        std::vector<uint8_t> wire;
        uint16_t code;
    } cases[] = {
        {"unmasked frame to a server", true, bytes({0x81, 0x01, 'a'}), 1002},
        {"masked frame to a client", false, bytes({0x81, 0x81, 0, 0, 0, 0, 'a'}), 1002},
        {"reserved bit without extension", false, bytes({0xc1, 0x01, 'a'}), 1002},
        {"unknown opcode 3", false, bytes({0x83, 0x00}), 1002},
        {"unknown control opcode 11", false, bytes({0x8b, 0x00}), 1002},
        {"fragmented ping", false, bytes({0x09, 0x00}), 1002},
        {"ping longer than 125 bytes", false, bytes({0x89, 0x7e, 0x00, 0x7e}), 1002},
        {"continuation with no message", false, bytes({0x80, 0x01, 'a'}), 1002},
        {"new message inside a fragmented one", false, bytes({0x01, 0x01, 'a', 0x81, 0x01, 'b'}), 1002},
        {"64-bit length with the top bit set", false, bytes({0x82, 0x7f, 0x80, 0, 0, 0, 0, 0, 0, 1}), 1002},
        {"close with a 1-byte body", false, bytes({0x88, 0x01, 0x03}), 1002},
        {"close code 1005 on the wire", false, bytes({0x88, 0x02, 0x03, 0xed}), 1002},
        {"close code 999", false, bytes({0x88, 0x02, 0x03, 0xe7}), 1002},
        {"close reason not UTF-8", false, bytes({0x88, 0x03, 0x03, 0xe8, 0xff}), 1007},
        {"text not UTF-8", false, bytes({0x81, 0x02, 0xc3, 0x28}), 1007},
        {"text split inside a code point, ending short", false, bytes({0x01, 0x01, 0xe2, 0x80, 0x01, 0x82}), 1007},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        FrameReader reader(c.is_server, 1 << 20);
        // Fed whole, since each case fails on its first bad frame.
        auto events = read_all(reader, c.wire, false);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, Kind::Fail);
        EXPECT_EQ(events.back().code, c.code);
        // The reader remembers the failure after the Fail event.
        EXPECT_TRUE(reader.failed());
    }
}

TEST(FrameReader, SizeLimitCountsEveryFragmentAndFailsBeforeThePayloadArrives)
{
    FrameReader at_limit(false, 4);
    // The two fragments total exactly 4 bytes, the limit, so the message is delivered.
    auto events = read_all(at_limit, bytes({0x02, 0x02, 'a', 'b', 0x80, 0x02, 'c', 'd'}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Binary);

    FrameReader over(false, 4);
    // 2 plus 3 is 5 bytes, one over the limit; the first fragment produces no event, only the
    // Fail.
    events = read_all(over, bytes({0x02, 0x02, 'a', 'b', 0x80, 0x03, 'c', 'd', 'e'}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Fail);
    EXPECT_EQ(events[0].code, close_code::too_big);

    // A header announcing 2^40 bytes fails on its own: nothing waits for the payload.
    FrameReader huge(false, 1 << 20);
    ReaderEvent event;
    // The 64-bit length bytes 00 00 01 00 00 00 00 00 announce 2^40 bytes.
    auto header = bytes({0x82, 0x7f, 0, 0, 0x01, 0, 0, 0, 0, 0});
    // One read of the header alone is enough to fail.
    huge.read(header.data(), header.size(), event);
    EXPECT_EQ(event.kind, Kind::Fail);
    EXPECT_EQ(event.code, close_code::too_big);
}

TEST(Utf8, AcceptsValidAndRejectsInvalidSequences)
{
    struct Case {
        std::vector<uint8_t> data;
        bool valid;
    } cases[] = {
        {text_bytes("plain ascii"), true},
        {bytes({0xc3, 0xbc}), true},              // ü
        {bytes({0xe2, 0x9c, 0x93}), true},        // ✓
        {bytes({0xf0, 0x9f, 0x98, 0x80}), true},  // U+1F600
        {bytes({0xf4, 0x8f, 0xbf, 0xbf}), true},  // U+10FFFF, the last code point
        {bytes({0xc0, 0xaf}), false},             // overlong '/'
        {bytes({0xe0, 0x80, 0xaf}), false},       // overlong, 3 bytes
        {bytes({0xed, 0xa0, 0x80}), false},       // surrogate U+D800
        {bytes({0xf4, 0x90, 0x80, 0x80}), false}, // beyond U+10FFFF
        {bytes({0x80}), false},                   // lone continuation byte
        {bytes({0xe2, 0x9c}), false},             // cut short
        {bytes({0xff}), false},
    };
    for (auto &c : cases)
        EXPECT_EQ(is_valid_utf8(c.data.data(), c.data.size()), c.valid) << testing::PrintToString(c.data);
}

TEST(Handshake, AcceptValueMatchesTheRfcExample)
{
    // RFC 6455 section 1.3
    EXPECT_EQ(accept_value("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Handshake, ParsesHeadsAndKeepsWhatFollows)
{
    // The Upgrade value has spaces around it that the parser must trim.
    std::string wire = "HTTP/1.1 101 Switching Protocols\r\nUpgrade:  websocket \r\nX: 1\r\n\r\n";
    wire += std::string("\x81\x00", 2); // a frame right behind the head
    HttpHead head;
    size_t head_size = 0;
    ASSERT_EQ(parse_http_head(wire.data(), wire.size(), head, head_size), HeadStatus::Complete);
    // head_size stops at the blank line, leaving the 2 frame bytes for the frame reader.
    EXPECT_EQ(head_size, wire.size() - 2);
    EXPECT_EQ(head.start_line, "HTTP/1.1 101 Switching Protocols");
    ASSERT_NE(head.find("upgrade"), nullptr);
    // Header names match without regard to case.
    EXPECT_EQ(*head.find("UPGRADE"), "websocket");

    // The first 20 bytes contain no blank line yet, so more input is needed.
    EXPECT_EQ(parse_http_head(wire.data(), 20, head, head_size), HeadStatus::Incomplete);
    std::string folded = "GET / HTTP/1.1\r\nHost: a\r\n continued\r\n\r\n";
    // A header line that begins with a space, an obsolete folded continuation, is refused.
    EXPECT_EQ(parse_http_head(folded.data(), folded.size(), head, head_size), HeadStatus::Invalid);
    std::string endless = "GET / HTTP/1.1\r\n" + std::string(max_handshake_bytes, 'x');
    // A head longer than max_handshake_bytes without a blank line is refused instead of waiting
    // for more input.
    EXPECT_EQ(parse_http_head(endless.data(), endless.size(), head, head_size), HeadStatus::Invalid);
}

HttpHead head_of(const std::string &text)
{
    HttpHead head;
    size_t size = 0;
    // EXPECT rather than ASSERT, so a failed parse is reported but the helper still returns the
    // head.
    EXPECT_EQ(parse_http_head(text.data(), text.size(), head, size), HeadStatus::Complete) << text;
    return head;
}

TEST(Handshake, ClientRequestIsAcceptedByOurServerChecks)
{
    auto url = parse_url("ws://[::1]:9000/ws?room=1");
    ASSERT_TRUE(url);
    std::string key = make_client_key();
    // 24 characters of base64 encode 16 random bytes, and two calls give different keys.
    EXPECT_EQ(key.size(), 24u);
    EXPECT_NE(key, make_client_key());
    std::string request = build_client_request(*url, key);
    EXPECT_EQ(request.rfind("GET /ws?room=1 HTTP/1.1\r\nHost: [::1]:9000\r\n", 0), 0u) << request;
    std::string seen_key;
    // An empty result means the request is accepted; the key is passed back through seen_key.
    EXPECT_FALSE(check_client_request(head_of(request), seen_key));
    EXPECT_EQ(seen_key, key);
    // The empty string means the server response passes the client's checks.
    EXPECT_EQ(check_server_response(head_of(build_server_response(key)), key), "");
}

TEST(Handshake, ServerRefusesBadRequestsWithAStatus)
{
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    struct Case {
        const char *what;
        std::string request;
        const char *status;
    } cases[] = {
        {"POST",
         "POST / HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
             "\r\nSec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 405"},
        {"HTTP/1.0",
         "GET / HTTP/1.0\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
             "\r\nSec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 400"},
        {"no Host",
         "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
             "\r\nSec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 400"},
        {"plain HTTP", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 426"},
        {"version 8",
         "GET / HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
             "\r\nSec-WebSocket-Version: 8\r\n\r\n",
         "HTTP/1.1 426"},
        {"short key",
         "GET / HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: c2hvcnQ=\r\nSec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 400"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string seen;
        auto refusal = check_client_request(head_of(c.request), seen);
        ASSERT_TRUE(refusal);
        // The refusal is a response beginning with the status line that fits the fault, such as
        // 405 for POST and 426 for a missing or unsupported upgrade.
        EXPECT_EQ(refusal->rfind(c.status, 0), 0u) << *refusal;
    }
    // Connection may list several tokens, in any case.
    std::string seen;
    // Accepted: "WebSocket" differs from the usual case, and Upgrade is the second token of the
    // Connection list.
    EXPECT_FALSE(check_client_request(
        head_of("GET / HTTP/1.1\r\nHost: a\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
                "Sec-WebSocket-Key: " +
                key + "\r\nSec-WebSocket-Version: 13\r\n\r\n"),
        seen));
}

TEST(Handshake, ClientRejectsResponsesThatDoNotUpgrade)
{
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    const std::string good_accept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
    struct Case {
        const char *what;
        std::string response;
    } cases[] = {
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
        {"wrong accept", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n"},
        {"no upgrade header", "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n" + good_accept + "\r\n"},
        {"unrequested extension", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
                                      good_accept + "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Any non-empty string is a reason to refuse the upgrade.
        EXPECT_NE(check_server_response(head_of(c.response), key), "");
    }
}

} // namespace
