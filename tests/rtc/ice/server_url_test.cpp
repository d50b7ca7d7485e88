// ICE server URLs as the host's "ice_server" setting carries them.
#include "rtc/ice/server_url.h"

#include <gtest/gtest.h>

namespace rtc::ice {
namespace {

TEST(IceServerUrl, Parses)
{
    using Kind = IceServer::Kind;
    struct Case {
        const char *url;
        Kind kind;
        const char *host;
        uint16_t port;
        const char *user;
        const char *password;
    } cases[] = {
        {"stun:stun.example.org:19302", Kind::Stun, "stun.example.org", 19302, "", ""},
        {"stun:127.0.0.1", Kind::Stun, "127.0.0.1", 3478, "", ""},
        {"stun:[::1]:3479", Kind::Stun, "::1", 3479, "", ""},
        {"turn:alice:secret@127.0.0.1:3478", Kind::Turn, "127.0.0.1", 3478, "alice", "secret"},
        {"turn:alice:se:cr@t@turn.example.org", Kind::Turn, "turn.example.org", 3478, "alice", "se:cr@t"},
        {"turn:a%40b:p%3Aw@[2001:db8::2]:5349?transport=udp", Kind::Turn, "2001:db8::2", 5349, "a@b", "p:w"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        std::string why;
        auto server = parse_ice_server(c.url, &why);
        ASSERT_TRUE(server) << why;
        EXPECT_EQ(server->kind, c.kind);
        EXPECT_EQ(server->host, c.host);
        EXPECT_EQ(server->port, c.port);
        EXPECT_EQ(server->username, c.user);
        EXPECT_EQ(server->password, c.password);
    }
}

TEST(IceServerUrl, Refuses)
{
    const char *cases[] = {
        "",
        "http://example.org",
        "stuns:example.org",                  // TLS
        "turn:u:p@example.org?transport=tcp", // TCP
        "turn:example.org",                   // TURN needs credentials
        "turn:user@example.org",              // no password
        "turn::p@example.org",                // empty user
        "stun:u:p@example.org",               // credentials on STUN
        "stun:",                              // empty host
        "stun:example.org:",                  // empty port
        "stun:example.org:0",                 // port zero
        "stun:example.org:65536",             // port out of range
        "stun:example.org:12ab",              // port not a number
        "stun:[::1",                          // unclosed literal
        "stun:[::1]x",                        // junk after literal
        "turn:u:p%4@example.org",             // broken percent-encoding
        "turn:u:p%@example.org",              // truncated percent-encoding
        "stun:exa mple.org",                  // space in host
        "stun:example.org?foo=bar",           // unknown parameter
    };
    for (const char *url : cases) {
        std::string why;
        EXPECT_FALSE(parse_ice_server(url, &why)) << url;
        EXPECT_FALSE(why.empty()) << url;
    }
}

} // namespace
} // namespace rtc::ice
