/*
 * Tests parse_description and write_description against two hand-written offers: a browser-style
 * one with every attribute in the media section and CRLF line ends, and an older one with
 * a=sctpmap, session-level credentials and LF line ends. Most tests copy an offer into a
 * std::string, change or remove one line by find and replace, then check either the fields of the
 * parsed description or that parsing fails with an error message. The last test builds a
 * description, writes it out in both m= line forms and parses the text back.
 */
#include "rtc/pc/sdp.h"

#include <gtest/gtest.h>

#include <cstring>

namespace rtc::pc {
namespace {

// Both offers carry these sha-256 bytes: the modern one in uppercase, the legacy one in lowercase
// with an "SHA-256" label, so both must parse to this one formatted value.
const char *expected_fingerprint =
    "3B:8A:6C:1E:00:FF:10:20:30:40:50:60:70:80:90:A0:B0:C0:D0:E0:F0:01:02:03:04:05:06:07:08:09:0A:0B";

// The form a browser offers: everything at media level.
const char *modern_offer = "v=0\r\n"
                           "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
                           "s=-\r\n"
                           "t=0 0\r\n"
                           "a=group:BUNDLE 0\r\n"
                           "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                           "c=IN IP4 0.0.0.0\r\n"
                           "a=candidate:1 1 udp 2113937151 127.0.0.1 50000 typ host\r\n"
                           "a=ice-ufrag:abcd\r\n"
                           "a=ice-pwd:0123456789012345678901\r\n"
                           "a=ice-options:trickle\r\n"
                           "a=fingerprint:sha-256 3B:8A:6C:1E:00:FF:10:20:30:40:50:60:70:80:90:A0:B0:C0:D0:E0:F0:"
                           "01:02:03:04:05:06:07:08:09:0A:0B\r\n"
                           "a=setup:actpass\r\n"
                           "a=mid:data\r\n"
                           "a=sctp-port:5001\r\n"
                           "a=max-message-size:262144\r\n";

// The older form with the port in the m= line and a=sctpmap, credentials and
// fingerprint at session level, LF line ends, an audio section first.
const char *legacy_offer = "v=0\n"
                           "o=- 3860000000 3860000000 IN IP4 0.0.0.0\n"
                           "s=-\n"
                           "t=0 0\n"
                           "a=ice-ufrag:sess\n"
                           "a=ice-pwd:sessionpasswordsessionpwd\n"
                           "a=fingerprint:sha-512 00:11\n"
                           "a=fingerprint:SHA-256 3b:8a:6c:1e:00:ff:10:20:30:40:50:60:70:80:90:a0:b0:c0:d0:e0:f0:"
                           "01:02:03:04:05:06:07:08:09:0a:0b\n"
                           "m=audio 9 UDP/TLS/RTP/SAVPF 0\n"
                           "a=mid:audio\n"
                           "a=sctp-port:1\n"
                           "m=application 9 DTLS/SCTP 5000\n"
                           "c=IN IP4 127.0.0.1\n"
                           "a=mid:0\n"
                           "a=sctpmap:5000 webrtc-datachannel 65535\n"
                           "a=candidate:2 1 udp 1 127.0.0.1 40000 typ host\n"
                           "a=end-of-candidates\n"
                           "a=setup:actpass\n";

TEST(Sdp, ParsesModernOffer)
{
    std::string error;
    // The error string is filled when parsing fails, so it is streamed into the assertion to show
    // why.
    auto d = parse_description(modern_offer, "offer", &error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->mid, "data");
    EXPECT_EQ(d->ice_ufrag, "abcd");
    EXPECT_EQ(d->ice_pwd, "0123456789012345678901");
    EXPECT_EQ(format_fingerprint(d->fingerprint), expected_fingerprint);
    EXPECT_EQ(d->setup, DtlsSetup::ActPass);
    EXPECT_EQ(d->sctp_port, 5001);
    EXPECT_EQ(d->max_message_size, 262144u);
    EXPECT_FALSE(d->legacy_sctpmap);
    ASSERT_EQ(d->candidates.size(), 1u);
    // A candidate is kept as its whole attribute line, "a=" included, without the CRLF.
    EXPECT_EQ(d->candidates[0], "a=candidate:1 1 udp 2113937151 127.0.0.1 50000 typ host");
    EXPECT_EQ(d->session_id, 4611731400430051336u);
}

TEST(Sdp, ParsesLegacyOfferWithSessionLevelAttributes)
{
    std::string error;
    auto d = parse_description(legacy_offer, "offer", &error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->mid, "0"); // the audio section's mid and sctp-port are not ours
    EXPECT_EQ(d->ice_ufrag, "sess");
    // The sha-512 line comes first but is not taken; the SHA-256 one is matched despite its
    // uppercase name and lowercase hex.
    EXPECT_EQ(format_fingerprint(d->fingerprint), expected_fingerprint);
    // The port comes from the m= line and a=sctpmap rather than a=sctp-port, which marks the
    // legacy form.
    EXPECT_TRUE(d->legacy_sctpmap);
    EXPECT_EQ(d->sctp_port, 5000);
    // The legacy offer has no a=max-message-size line, so the default is reported.
    EXPECT_EQ(d->max_message_size, default_max_message_size);
    EXPECT_TRUE(d->end_of_candidates);
    EXPECT_EQ(d->candidates.size(), 1u);
}

TEST(Sdp, MediaLevelOverridesSessionLevel)
{
    // Session-level values first, then the media section of the modern offer without its setup line.
    std::string sdp = std::string("v=0\r\na=ice-ufrag:outer\r\na=ice-pwd:outerpwd\r\na=setup:passive\r\n") +
                      strstr(modern_offer, "m=application");
    // With the media-level actpass left in, it would override the session-level passive, and
    // actpass is refused in an answer.
    sdp.erase(sdp.find("a=setup:actpass\r\n"), strlen("a=setup:actpass\r\n"));
    auto d = parse_description(sdp, "answer");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ice_ufrag, "abcd");
    EXPECT_EQ(d->ice_pwd, "0123456789012345678901");
    EXPECT_EQ(d->setup, DtlsSetup::Passive);
}

TEST(Sdp, SetupDefaultsByType)
{
    std::string sdp = modern_offer;
    sdp.erase(sdp.find("a=setup:actpass\r\n"), strlen("a=setup:actpass\r\n"));
    // Without a setup line, an offer defaults to actpass and an answer to active.
    EXPECT_EQ(parse_description(sdp, "offer")->setup, DtlsSetup::ActPass);
    EXPECT_EQ(parse_description(sdp, "answer")->setup, DtlsSetup::Active);
}

// Each case damages the modern offer in one way that must make it unusable.
TEST(Sdp, RejectsUnusableDescriptions)
{
    // The find text must occur in modern_offer; only its first occurrence is replaced.
    struct Case {
        const char *what;
        const char *find;
        const char *replace;
        const char *type;
    };
    // "answer with actpass" and "bad type" replace a line with itself, so only the type argument
    // makes them invalid. "short fingerprint" drops the last byte, leaving 31.
    const Case cases[] = {
        {"no data-channel section", "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "m=video 9 RTP/AVP 0", "offer"},
        {"unknown protocol", "UDP/DTLS/SCTP", "RTP/AVP", "offer"},
        {"no ufrag", "a=ice-ufrag:abcd", "a=foo:bar", "offer"},
        {"empty pwd", "a=ice-pwd:0123456789012345678901", "a=ice-pwd:", "offer"},
        {"no sha-256 fingerprint", "a=fingerprint:sha-256", "a=fingerprint:sha-1", "offer"},
        {"short fingerprint", ":0A:0B\r\n", ":0A\r\n", "offer"},
        {"fingerprint not hex", "3B:8A", "3G:8A", "offer"},
        {"fingerprint bad separator", "3B:8A", "3B-8A", "offer"},
        {"bad setup", "a=setup:actpass", "a=setup:sometimes", "offer"},
        {"answer with actpass", "a=setup:actpass", "a=setup:actpass", "answer"},
        {"sctp port out of range", "a=sctp-port:5001", "a=sctp-port:70000", "offer"},
        {"sctp port not a number", "a=sctp-port:5001", "a=sctp-port:50x1", "offer"},
        {"garbage line", "s=-", "garbage", "offer"},
        {"bad type", "s=-", "s=-", "pranswer"},
    };
    for (const auto &c : cases) {
        std::string sdp = modern_offer;
        sdp.replace(sdp.find(c.find), strlen(c.find), c.replace);
        std::string error;
        EXPECT_FALSE(parse_description(sdp, c.type, &error)) << c.what;
        // Every rejection must also explain itself through the error string.
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(Sdp, RejectsOversizedDescription)
{
    std::string sdp = modern_offer;
    // Appending max_description_bytes characters pushes the text past that limit whatever the
    // offer's own length; the x's run on after the last CRLF.
    sdp.append(max_description_bytes, 'x');
    EXPECT_FALSE(parse_description(sdp, "offer"));
}

TEST(Sdp, KeepsAtMostTheCandidateLimit)
{
    std::string sdp = modern_offer;
    // Together with the modern offer's own candidate this gives max_description_candidates + 11
    // lines, 11 more than the limit.
    for (size_t i = 0; i < max_description_candidates + 10; ++i)
        sdp += "a=candidate:" + std::to_string(i) + " 1 udp 1 127.0.0.1 1 typ host\r\n";
    // The count is capped rather than the description being refused.
    EXPECT_EQ(parse_description(sdp, "offer")->candidates.size(), max_description_candidates);
}

TEST(Sdp, WrittenDescriptionsParseBackInBothForms)
{
    for (bool legacy : {false, true}) {
        Description d;
        d.type = "answer";
        d.session_id = 42;
        d.mid = "m1";
        d.ice_ufrag = "uf";
        d.ice_pwd = "pwpwpwpwpwpwpwpwpwpwpw";
        // uint8_t(i * 7) wraps modulo 256, so 32 bytes give a varied pattern, e.g. byte 37 would
        // be 259 → 3.
        for (size_t i = 0; i < d.fingerprint.size(); ++i)
            d.fingerprint[i] = uint8_t(i * 7);
        d.setup = DtlsSetup::Active;
        d.sctp_port = 5002;
        d.max_message_size = 1000;
        d.legacy_sctpmap = legacy;
        std::string text = write_description(d);
        // The writer adds trickle, a BUNDLE group naming the mid, and the setup role, none of
        // which are fields set above.
        for (const char *needle : {"a=ice-options:trickle\r\n", "a=group:BUNDLE m1\r\n", "a=setup:active\r\n"})
            EXPECT_NE(text.find(needle), std::string::npos) << needle;
        // The legacy form puts the SCTP port in the m= line; the modern form names
        // webrtc-datachannel and carries the port in a=sctp-port.
        EXPECT_NE(text.find(legacy ? "m=application 9 DTLS/SCTP 5002\r\n"
                                   : "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"),
                  std::string::npos);
        // Parsed back as an answer, so the written a=setup:active is a valid role for the type.
        auto back = parse_description(text, "answer");
        ASSERT_TRUE(back);
        EXPECT_EQ(back->mid, d.mid);
        EXPECT_EQ(back->ice_ufrag, d.ice_ufrag);
        EXPECT_EQ(back->ice_pwd, d.ice_pwd);
        EXPECT_EQ(back->fingerprint, d.fingerprint);
        EXPECT_EQ(back->setup, d.setup);
        EXPECT_EQ(back->sctp_port, d.sctp_port);
        EXPECT_EQ(back->max_message_size, d.max_message_size);
        EXPECT_EQ(back->legacy_sctpmap, legacy);
    }
}

} // namespace
} // namespace rtc::pc
