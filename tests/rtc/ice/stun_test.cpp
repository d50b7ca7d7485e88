// STUN codec: the RFC 5769 test vectors, round trips of every attribute we write,
// and malformed input that must be refused as a whole.
#include "rtc/ice/stun.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace rtc::ice {
namespace {

std::vector<uint8_t> from_hex(const char *text)
{
    std::vector<uint8_t> out;
    int high = -1;
    for (const char *p = text; *p; ++p) {
        int v = (*p >= '0' && *p <= '9') ? *p - '0' : (*p >= 'a' && *p <= 'f') ? *p - 'a' + 10 : -1;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

constexpr const char *short_term_password = "VOkJxbRl1RmTxUk/WvJxBt";

// RFC 5769 section 2.1: Binding request, short-term credentials.
const char *const sample_request =
    "00 01 00 58"                                                             // Binding request, length 88
    "21 12 a4 42"                                                             // magic cookie
    "b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"                                     // transaction id
    "80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c 69 65 6e 74"             // SOFTWARE "STUN test client"
    "00 24 00 04 6e 00 01 ff"                                                 // PRIORITY 0x6e0001ff
    "80 29 00 08 93 2f f9 b1 51 26 3b 36"                                     // ICE-CONTROLLED tie-breaker
    "00 06 00 09 65 76 74 6a 3a 68 36 76 59 20 20 20"                         // USERNAME "evtj:h6vY", space padding
    "00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2" // MESSAGE-INTEGRITY
    "80 28 00 04 e5 7a 3b cf";                                                // FINGERPRINT

// RFC 5769 section 2.2: success response, XOR-MAPPED-ADDRESS 192.0.2.1:32853.
const char *const sample_ipv4_response = "01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
                                         "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20" // SOFTWARE "test vector"
                                         "00 20 00 08 00 01 a1 47 e1 12 a6 43"             // XOR-MAPPED-ADDRESS, IPv4
                                         "00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7"
                                         "80 28 00 04 c0 7d 4c 96";

// RFC 5769 section 2.3: the same with [2001:db8:1234:5678:11:2233:4455:6677]:32853.
const char *const sample_ipv6_response =
    "01 01 00 48 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9" // XOR-MAPPED-ADDRESS, IPv6
    "00 08 00 14 a3 82 95 4e 4b e6 7b f1 17 84 c9 7c 82 92 c2 75 bf e3 ed 41"
    "80 28 00 04 c8 fb 0b 4c";

// RFC 5769 section 2.4: long-term credentials, no FINGERPRINT.
const char *const sample_long_term_request =
    "00 01 00 60 21 12 a4 42 78 ad 34 33 c6 ad 72 c0 29 da 41 2e"
    "00 06 00 12 e3 83 9e e3 83 88 e3 83 aa e3 83 83 e3 82 af e3 82 b9 00 00" // USERNAME, 6 katakana
    "00 15 00 1c 66 2f 2f 34 39 39 6b 39 35 34 64 36 4f 4c 33 34 6f 4c 39 46 53 54 76 79 36 34 73 41" // NONCE
    "00 14 00 0b 65 78 61 6d 70 6c 65 2e 6f 72 67 00" // REALM "example.org"
    "00 08 00 14 f6 70 24 65 6d d6 4a 3e 02 b8 e0 71 2e 85 c9 a2 8c a8 96 66";

TEST(StunVectors, Crc32CheckValue)
{
    const char *text = "123456789";
    EXPECT_EQ(crc32(reinterpret_cast<const uint8_t *>(text), 9), 0xCBF43926u);
}

TEST(StunVectors, SampleRequest)
{
    auto bytes = from_hex(sample_request);
    ASSERT_EQ(bytes.size(), 108u);
    StunMessage m;
    ASSERT_TRUE(stun_parse(bytes.data(), bytes.size(), m));
    EXPECT_EQ(m.cls, StunClass::Request);
    EXPECT_EQ(m.method, stun_binding);
    EXPECT_EQ(m.software, "STUN test client");
    EXPECT_EQ(m.priority, 0x6e0001ffu);
    EXPECT_EQ(m.ice_controlled, 0x932ff9b151263b36ull);
    EXPECT_FALSE(m.ice_controlling);
    EXPECT_EQ(m.username, "evtj:h6vY"); // padding is not part of the value
    EXPECT_TRUE(m.has_fingerprint);
    EXPECT_TRUE(stun_check_integrity(bytes.data(), bytes.size(), m, short_term_password));
    EXPECT_FALSE(stun_check_integrity(bytes.data(), bytes.size(), m, "VOkJxbRl1RmTxUk/WvJxBT"));
}

TEST(StunVectors, SampleResponses)
{
    struct Case {
        const char *hex;
        const char *mapped;
    } cases[] = {
        {sample_ipv4_response, "192.0.2.1:32853"},
        {sample_ipv6_response, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mapped);
        auto bytes = from_hex(c.hex);
        StunMessage m;
        ASSERT_TRUE(stun_parse(bytes.data(), bytes.size(), m));
        EXPECT_EQ(m.cls, StunClass::Success);
        EXPECT_EQ(m.software, "test vector");
        ASSERT_TRUE(m.xor_mapped_address);
        EXPECT_EQ(m.xor_mapped_address->to_string(), c.mapped);
        EXPECT_TRUE(stun_check_integrity(bytes.data(), bytes.size(), m, short_term_password));
    }
}

TEST(StunVectors, LongTermCredentials)
{
    auto bytes = from_hex(sample_long_term_request);
    StunMessage m;
    ASSERT_TRUE(stun_parse(bytes.data(), bytes.size(), m));
    EXPECT_EQ(m.username, "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9");
    EXPECT_EQ(m.realm, "example.org");
    EXPECT_EQ(m.nonce, "f//499k954d6OL34oL9FSTvy64sA");
    EXPECT_FALSE(m.has_fingerprint);
    // "TheMatrIX" is the SASLprep form of the vector's password.
    EXPECT_TRUE(
        stun_check_integrity(bytes.data(), bytes.size(), m, stun_long_term_key(*m.username, *m.realm, "TheMatrIX")));
    EXPECT_FALSE(
        stun_check_integrity(bytes.data(), bytes.size(), m, stun_long_term_key(*m.username, *m.realm, "TheMatrix")));
}

// Every attribute we write must read back as written, with integrity and fingerprint intact.
TEST(StunCodec, RoundTrips)
{
    auto v4 = *Address::parse("203.0.113.9", 40000);
    auto v6 = *Address::parse("2001:db8::7", 3478);

    StunMessage check;
    check.username = "remote:local";
    check.priority = 1853824767;
    check.ice_controlling = 0x0123456789abcdefull;
    check.use_candidate = true;

    StunMessage conflict;
    conflict.cls = StunClass::Error;
    conflict.error_code = 487;
    conflict.error_reason = "Role Conflict";
    conflict.xor_mapped_address = v6;

    StunMessage allocate;
    allocate.method = turn_allocate;
    allocate.requested_transport = 17;
    allocate.lifetime = 600;
    allocate.username = "user";
    allocate.realm = "zarvolt";
    allocate.nonce = "abc123";
    allocate.dont_fragment = true;

    StunMessage relayed;
    relayed.method = turn_allocate;
    relayed.cls = StunClass::Success;
    relayed.xor_relayed_address = v4;
    relayed.xor_mapped_address = v6;
    relayed.lifetime = 0;

    StunMessage send;
    send.method = turn_send;
    send.cls = StunClass::Indication;
    send.xor_peer_address = v6;
    send.data = std::vector<uint8_t>{22, 254, 253, 0, 1, 2, 3};

    StunMessage channel;
    channel.method = turn_channel_bind;
    channel.channel_number = 0x4001;
    channel.xor_peer_address = v4;

    StunMessage unknown;
    unknown.cls = StunClass::Error;
    unknown.error_code = 420;
    unknown.unknown_attributes = {0x0031, 0x0042};

    struct Case {
        const char *name;
        const StunMessage *message;
        const char *key;
        bool fingerprint;
    } cases[] = {
        {"ICE check", &check, "pwd-of-the-remote-side", true},
        {"role conflict", &conflict, "pwd", true},
        {"TURN allocate", &allocate, "\x01\x02\x03", false},
        {"TURN allocate success", &relayed, "k", false},
        {"send indication, no integrity", &send, "", false},
        {"channel bind", &channel, "k", false},
        {"unknown attributes", &unknown, "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StunMessage in = *c.message;
        in.transaction_id = random_transaction_id();
        auto bytes = stun_encode(in, c.key, c.fingerprint);
        ASSERT_EQ(bytes.size() % 4, 0u);
        StunMessage out;
        ASSERT_TRUE(stun_parse(bytes.data(), bytes.size(), out));
        EXPECT_EQ(out.cls, in.cls);
        EXPECT_EQ(out.method, in.method);
        EXPECT_EQ(out.transaction_id, in.transaction_id);
        EXPECT_EQ(out.username, in.username);
        EXPECT_EQ(out.realm, in.realm);
        EXPECT_EQ(out.nonce, in.nonce);
        EXPECT_EQ(out.priority, in.priority);
        EXPECT_EQ(out.ice_controlling, in.ice_controlling);
        EXPECT_EQ(out.ice_controlled, in.ice_controlled);
        EXPECT_EQ(out.use_candidate, in.use_candidate);
        EXPECT_EQ(out.error_code, in.error_code);
        EXPECT_EQ(out.error_reason, in.error_reason);
        EXPECT_EQ(out.unknown_attributes, in.unknown_attributes);
        EXPECT_EQ(out.xor_mapped_address, in.xor_mapped_address);
        EXPECT_EQ(out.xor_relayed_address, in.xor_relayed_address);
        EXPECT_EQ(out.xor_peer_address, in.xor_peer_address);
        EXPECT_EQ(out.lifetime, in.lifetime);
        EXPECT_EQ(out.channel_number, in.channel_number);
        EXPECT_EQ(out.requested_transport, in.requested_transport);
        EXPECT_EQ(out.dont_fragment, in.dont_fragment);
        EXPECT_EQ(out.data, in.data);
        EXPECT_TRUE(out.unknown_required.empty());
        EXPECT_EQ(out.has_fingerprint, c.fingerprint);
        EXPECT_EQ(out.has_integrity, *c.key != 0);
        if (*c.key) {
            EXPECT_TRUE(stun_check_integrity(bytes.data(), bytes.size(), out, c.key));
            EXPECT_FALSE(stun_check_integrity(bytes.data(), bytes.size(), out, "wrong"));
        }
    }
}

// Appends one raw attribute and fixes the header length, as a foreign sender would.
void append_attribute(std::vector<uint8_t> &bytes, uint16_t type, std::vector<uint8_t> value)
{
    size_t length = value.size();
    bytes.push_back(static_cast<uint8_t>(type >> 8));
    bytes.push_back(static_cast<uint8_t>(type));
    bytes.push_back(static_cast<uint8_t>(length >> 8));
    bytes.push_back(static_cast<uint8_t>(length));
    value.resize((length + 3) & ~size_t{3}, 0);
    bytes.insert(bytes.end(), value.begin(), value.end());
    size_t total = bytes.size() - stun_header_size;
    bytes[2] = static_cast<uint8_t>(total >> 8);
    bytes[3] = static_cast<uint8_t>(total);
}

std::vector<uint8_t> plain_request()
{
    StunMessage m;
    m.transaction_id = random_transaction_id();
    m.priority = 7;
    return stun_encode(m, "", false);
}

TEST(StunCodec, UnknownAttributes)
{
    // Chromium adds comprehension-optional attributes (such as 0xC057) to its checks.
    auto bytes = plain_request();
    append_attribute(bytes, 0xC057, {0, 1, 0, 10});
    StunMessage m;
    ASSERT_TRUE(stun_parse(bytes.data(), bytes.size(), m));
    EXPECT_EQ(m.priority, 7u);
    EXPECT_TRUE(m.unknown_required.empty());

    // A comprehension-required one is reported so the caller can answer 420.
    bytes = plain_request();
    append_attribute(bytes, 0x0031, {1, 2, 3});
    ASSERT_TRUE(stun_parse(bytes.data(), bytes.size(), m));
    EXPECT_EQ(m.unknown_required, std::vector<uint16_t>{0x0031});
}

TEST(StunCodec, AttributesAfterIntegrityAreIgnored)
{
    StunMessage in;
    in.transaction_id = random_transaction_id();
    in.priority = 99;
    auto bytes = stun_encode(in, "key", false);
    append_attribute(bytes, attr_username, {'x', 'y'});
    StunMessage out;
    ASSERT_TRUE(stun_parse(bytes.data(), bytes.size(), out));
    EXPECT_FALSE(out.username);
    // The integrity covers only what precedes it, whatever the length field says now.
    EXPECT_TRUE(stun_check_integrity(bytes.data(), bytes.size(), out, "key"));
}

TEST(StunCodec, MalformedInputIsRefused)
{
    StunMessage small;
    small.transaction_id = random_transaction_id();
    small.priority = 5;
    auto valid = stun_encode(small, "", true);
    struct Case {
        const char *fault;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    auto mutate = [&](const char *fault, auto change) {
        auto bytes = plain_request();
        change(bytes);
        cases.push_back({fault, bytes});
    };
    mutate("shorter than a header", [](auto &b) { b.resize(19); });
    mutate("length past the datagram", [](auto &b) { b[3] += 4; });
    mutate("length not a multiple of 4", [](auto &b) {
        b[3] += 1;
        b.push_back(0);
    });
    mutate("datagram longer than the length", [](auto &b) { b.insert(b.end(), 4, 0); });
    mutate("wrong magic cookie", [](auto &b) { b[4] ^= 0x01; });
    mutate("DTLS first byte", [](auto &b) { b[0] = 22; });
    mutate("attribute runs past the end", [](auto &b) { b[stun_header_size + 3] = 8; });
    mutate("PRIORITY of 3 bytes", [](auto &b) { append_attribute(b, attr_priority, {1, 2, 3}); });
    mutate("ICE-CONTROLLING of 4 bytes", [](auto &b) { append_attribute(b, attr_ice_controlling, {1, 2, 3, 4}); });
    mutate("XOR-MAPPED-ADDRESS with family 3", [](auto &b) {
        append_attribute(b, attr_xor_mapped_address, {0, 3, 0, 1, 1, 2, 3, 4});
    });
    mutate("XOR-MAPPED-ADDRESS IPv6 family, IPv4 size", [](auto &b) {
        append_attribute(b, attr_xor_mapped_address, {0, 2, 0, 1, 1, 2, 3, 4});
    });
    mutate("ERROR-CODE class 7", [](auto &b) { append_attribute(b, attr_error_code, {0, 0, 7, 0}); });
    mutate("ERROR-CODE number 100", [](auto &b) { append_attribute(b, attr_error_code, {0, 0, 4, 100}); });
    mutate("MESSAGE-INTEGRITY of 19 bytes",
           [](auto &b) { append_attribute(b, attr_message_integrity, std::vector<uint8_t>(19, 0)); });
    mutate("USERNAME longer than 513 bytes",
           [](auto &b) { append_attribute(b, attr_username, std::vector<uint8_t>(514, 'a')); });
    mutate("USE-CANDIDATE with a value", [](auto &b) { append_attribute(b, attr_use_candidate, {1, 0, 0, 0}); });

    auto bad_fingerprint = valid;
    bad_fingerprint.back() ^= 0x01;
    cases.push_back({"wrong FINGERPRINT", bad_fingerprint});
    auto changed_body = valid;
    changed_body[stun_header_size + 7] ^= 0x01; // the PRIORITY value
    cases.push_back({"body changed under the FINGERPRINT", changed_body});
    auto after_fingerprint = valid;
    append_attribute(after_fingerprint, attr_software, {'x'});
    cases.push_back({"attribute after FINGERPRINT", after_fingerprint});

    StunMessage good;
    ASSERT_TRUE(stun_parse(valid.data(), valid.size(), good));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        StunMessage out;
        out.software = "untouched";
        EXPECT_FALSE(stun_parse(c.bytes.data(), c.bytes.size(), out));
        EXPECT_EQ(out.software, "untouched");
    }
}

TEST(StunCodec, IntegrityNeedsTheAttribute)
{
    auto bytes = plain_request();
    StunMessage m;
    ASSERT_TRUE(stun_parse(bytes.data(), bytes.size(), m));
    EXPECT_FALSE(stun_check_integrity(bytes.data(), bytes.size(), m, "anything"));
}

} // namespace
} // namespace rtc::ice
