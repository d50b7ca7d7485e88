// Candidate lines as browsers and our own peers write them, and the priority maths.
#include "rtc/ice/candidate.h"

#include <gtest/gtest.h>

namespace rtc::ice {
namespace {

TEST(CandidatePriority, Formulas)
{
    // Host, local preference 65535, component 1: the figure the host's advertised lines start from.
    EXPECT_EQ(candidate_priority(CandidateType::Host, 65535, 1), 2130706431u);
    EXPECT_EQ(candidate_priority(CandidateType::PeerReflexive, 65535, 1), 1862270975u);
    EXPECT_EQ(candidate_priority(CandidateType::ServerReflexive, 65535, 1), 1694498815u);
    EXPECT_EQ(candidate_priority(CandidateType::Relayed, 0, 1), 255u);
    EXPECT_EQ(candidate_priority(CandidateType::Host, 0, 2), (126u << 24) + 254u);

    struct Case {
        uint32_t g, d;
        uint64_t expected;
    } cases[] = {
        {10, 20, (uint64_t{10} << 32) + 40},     // controlled higher: no tie bit
        {20, 10, (uint64_t{10} << 32) + 40 + 1}, // controlling higher: tie bit set
        {7, 7, (uint64_t{7} << 32) + 14},        // equal
        {0xFFFFFFFFu, 0xFFFFFFFFu, (uint64_t{0xFFFFFFFFu} << 32) + 2 * uint64_t{0xFFFFFFFFu}}, // no overflow
    };
    for (const auto &c : cases)
        EXPECT_EQ(pair_priority(c.g, c.d), c.expected) << c.g << " " << c.d;
    // The same two candidates rank alike from both sides once each uses its role.
    EXPECT_EQ(pair_priority(100, 200), pair_priority(100, 200));
    EXPECT_NE(pair_priority(100, 200), pair_priority(200, 100));
}

TEST(CandidateLine, Parses)
{
    struct Case {
        const char *line;
        const char *address;
        CandidateType type;
        uint32_t priority;
        const char *related; // "" for none
    } cases[] = {
        {"a=candidate:1 1 UDP 2130706431 127.0.0.1 5000 typ host", "127.0.0.1:5000", CandidateType::Host, 2130706431,
         ""},
        {"candidate:1 1 udp 2130706431 ::1 5000 typ host", "[::1]:5000", CandidateType::Host, 2130706431, ""},
        // Chromium's trailing extensions.
        {"candidate:842163049 1 udp 1677729535 198.51.100.7 61665 typ srflx raddr 10.0.0.1 rport 61665 "
         "generation 0 ufrag EsAw network-id 1 network-cost 10",
         "198.51.100.7:61665", CandidateType::ServerReflexive, 1677729535, "10.0.0.1:61665"},
        // Firefox hides the base of a relayed candidate.
        {"candidate:3 1 UDP 8265727 203.0.113.5 50000 typ relay raddr 0.0.0.0 rport 0", "203.0.113.5:50000",
         CandidateType::Relayed, 8265727, "0.0.0.0:0"},
        {"a=candidate:90 1 UDP 2130706431 192.0.2.10 7000 typ host\r\n", "192.0.2.10:7000", CandidateType::Host,
         2130706431, ""},
        {"candidate:x+/Y 1 UDP 1 10.1.2.3 9 typ prflx", "10.1.2.3:9", CandidateType::PeerReflexive, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string why;
        auto candidate = parse_candidate(c.line, &why);
        ASSERT_TRUE(candidate) << why;
        EXPECT_EQ(candidate->address.to_string(), c.address);
        EXPECT_EQ(candidate->type, c.type);
        EXPECT_EQ(candidate->priority, c.priority);
        EXPECT_EQ(candidate->component, 1u);
        EXPECT_EQ(candidate->related ? candidate->related->to_string() : "", c.related);
    }
}

TEST(CandidateLine, Refuses)
{
    struct Case {
        const char *line;
        const char *fault;
    } cases[] = {
        {"candidate:1 1 UDP 2130706431 0a6b7f3c-1234.local 5000 typ host", "mDNS name, never resolved"},
        {"candidate:1 1 UDP 2130706431 example.com 5000 typ host", "name, not resolved"},
        {"candidate:1 1 TCP 2130706431 127.0.0.1 9 typ host tcptype active", "TCP"},
        {"candidate:1 1 UDP 2130706431 127.0.0.1 5000 typ", "type missing"},
        {"candidate:1 1 UDP 2130706431 127.0.0.1 5000 kind host", "no typ keyword"},
        {"candidate:1 1 UDP 2130706431 127.0.0.1 65536 typ host", "port out of range"},
        {"candidate:1 1 UDP 99999999999 127.0.0.1 5000 typ host", "priority out of range"},
        {"candidate:1 1 UDP 0 127.0.0.1 5000 typ host", "priority zero"},
        {"candidate:1 0 UDP 1 127.0.0.1 5000 typ host", "component zero"},
        {"candidate:1 1 UDP 1 127.0.0.1 5000 typ bogus", "unknown type"},
        {"candidate:1 1 UDP 1 300.0.0.1 5000 typ host", "bad IPv4"},
        {"candidate:1 1 UDP 1 127.0.0.1 5000 typ host generation", "extension without value"},
        {"candidate:1 1 UDP 1 127.0.0.1 5000 typ srflx raddr 1.2.3.4 rport x", "bad rport"},
        {"candidate:a_b 1 UDP 1 127.0.0.1 5000 typ host", "foundation outside ice-char"},
        {"a=end-of-candidates", "not a candidate"},
        {"", "empty"},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_FALSE(parse_candidate(c.line, &why)) << c.fault;
        EXPECT_FALSE(why.empty()) << c.fault;
    }
}

TEST(CandidateLine, FormatReadsBack)
{
    Candidate relay;
    relay.foundation = "4242";
    relay.priority = candidate_priority(CandidateType::Relayed, 65535, 1);
    relay.address = *Address::parse("2001:db8::1", 49152);
    relay.type = CandidateType::Relayed;
    relay.related = *Address::parse("127.0.0.1", 1234);
    EXPECT_EQ(format_candidate(relay), "a=candidate:4242 1 UDP 16777215 2001:db8::1 49152 typ relay raddr "
                                       "127.0.0.1 rport 1234");
    auto back = parse_candidate(format_candidate(relay));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->foundation, relay.foundation);
    EXPECT_EQ(back->priority, relay.priority);
    EXPECT_EQ(back->address, relay.address);
    EXPECT_EQ(back->type, relay.type);
    EXPECT_EQ(back->related, relay.related);
}

TEST(AddressRecord, DualStackMappedIsIPv4)
{
    auto mapped = Address::parse("::ffff:192.0.2.7", 3478);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->family, Family::V4);
    EXPECT_EQ(*mapped, *Address::parse("192.0.2.7", 3478));
    sockaddr_storage storage;
    socklen_t length = mapped->to_sockaddr(storage, true);
    auto back = Address::from_sockaddr(reinterpret_cast<sockaddr *>(&storage), length);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *mapped);
    EXPECT_NE(*Address::parse("127.0.0.1", 1), *Address::parse("127.0.0.1", 2));
    EXPECT_TRUE(Address::parse("127.0.0.5", 0)->is_loopback());
    EXPECT_TRUE(Address::parse("fe80::1", 0)->is_link_local());
}

} // namespace
} // namespace rtc::ice
