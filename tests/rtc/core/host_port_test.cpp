// The host and port parser that the WebSocket and ICE server URL parsers share.
#include "rtc/core/host_port.h"

#include <gtest/gtest.h>

namespace {

// Each accepted text is parsed without asking for a reason, and every field is checked: a
// bracketed literal loses its brackets and sets is_ipv6, and leading zeros in a port still read as
// decimal, so "h:00080" gives 80.
TEST(HostPort, SplitsHostAndPort)
{
    struct Case {
        const char *text;
        const char *host;
        bool is_ipv6;
        uint16_t port; // 0: none given
    } cases[] = {
        {"example.org", "example.org", false, 0},        {"example.org:1", "example.org", false, 1},
        {"127.0.0.1:65535", "127.0.0.1", false, 65535},  {"[::1]", "::1", true, 0},
        {"[2001:db8::7]:443", "2001:db8::7", true, 443}, {"h:00080", "h", false, 80},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = rtc::parse_host_port(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->is_ipv6, c.is_ipv6);
        // Comparing with a non-zero port works because port 0 is refused as "bad port", so a zero
        // port here can only mean none was given.
        EXPECT_EQ(parsed->port_given, c.port != 0);
        EXPECT_EQ(parsed->port, c.port);
    }
}

TEST(HostPort, RefusesWithAReason)
{
    struct Case {
        const char *text;
        const char *why;
    } cases[] = {
        {"", "empty host"},
        {":80", "empty host"},
        {"h:", "empty port"},
        {"h:0", "bad port"},
        {"h:65536", "bad port"},
        {"h:99999999999999999999", "bad port"},
        {"h:+80", "bad port"},
        {"h:1:2", "bad port"},
        {"[::1", "unclosed IPv6 literal"},
        {"[]", "bad IPv6 literal"},
        {"[zz::1]", "bad IPv6 literal"},
        {"[127.0.0.1]", "bad IPv6 literal"},
        {"[::1]x", "junk after IPv6 literal"},
        {"[::1]:", "empty port"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *why = nullptr;
        // The reason must match exactly; "h:1:2" counts as a bad port, so the port text runs from
        // the first colon, and a bracketed IPv4 address is not an IPv6 literal.
        EXPECT_FALSE(rtc::parse_host_port(c.text, &why));
        EXPECT_STREQ(why, c.why);
    }
}

} // namespace
