// The signaling texts: what each side answers, accepts or ignores, and what it sends.
#include "fake_rtc.h"
#include "local_context.h"
#include "net/callbacks.h"
#include "net/signal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fake_rtc::Call;

// The socket id every received text arrives on; the fakes record it, so the pong expectation below
// also checks that the reply goes back on that same socket.
constexpr int WS = 7;

class Signaling : public testing::Test {
protected:
    // Empties the fake library's record and state before each test, so calls() holds only what
    // this test caused.
    void SetUp() override { fake_rtc::reset(); }

    // Sends text into ws_on_message as the library would (NUL-terminated, size -1).
    static void receive(const std::string &text, PeerRef *ref) { ws_on_message(WS, text.c_str(), -1, ref); }
};

TEST_F(Signaling, PingIsAnsweredOnTheSameSocketWhateverTheSlot)
{
    LocalContext ctx(true);
    // A reference to slot 9, generation 5, which the context never handed out; a ping must still
    // be answered through it.
    PeerRef stale{ctx.get(), 9, 5}; // slot 9 was never taken
    // A null reference is tried too: answering a ping needs no slot at all.
    for (PeerRef *ref : {&stale, static_cast<PeerRef *>(nullptr)}) {
        // Cleared on each pass, so each iteration expects exactly one call, its own pong.
        fake_rtc::clear_calls();
        receive("ping", ref);
        EXPECT_EQ(fake_rtc::calls(), std::vector<Call>{Call("rtcSendMessage", WS, "pong", {}, -1)});
    }
}

TEST_F(Signaling, OnlyTheWholeTextPingIsAPing)
{
    LocalContext ctx(true);
    PeerRef ref = ctx.take(0);
    // Near misses: a trailing newline or space, capitals, a leading space, the reply word itself,
    // a longer word and empty text; none is answered or acted on.
    for (const char *text : {"ping\n", "ping ", "PING", " ping", "pong", "pingpong", ""})
        receive(text, &ref);
    // A positive size makes this a binary message, not text, so even the exact bytes of "ping" are
    // ignored.
    ws_on_message(WS, "ping", 4, &ref); // the same bytes as binary
    EXPECT_TRUE(fake_rtc::calls().empty());
    // Besides sending nothing, the texts left nothing for the context to drain.
    EXPECT_TRUE(ctx.drain().empty());
}

// One row of the description table: the side, whether slot 3 already has a connection, the text
// received and what the library must then be asked to do.
struct DescriptionCase {
    const char *what;
    bool is_host;
    bool has_pc;
    const char *text;
    bool creates_pc;
    const char *remote_type; // rtcSetRemoteDescription's type, or null when nothing is set
};

class SignalingDescription : public Signaling, public testing::WithParamInterface<DescriptionCase> {};

TEST_P(SignalingDescription, OffersOnlyToAHostSlotWithoutPcAnswersOnlyToAClientWithPc)
{
    const DescriptionCase &c = GetParam();
    LocalContext ctx(c.is_host);
    PeerRef ref = ctx.take(3);
    // A pc of -1 means the slot has no connection; 55 is the id the checks below expect to find
    // still there.
    ctx.peer(3).pc = c.has_pc ? 55 : -1;
    receive(c.text, &ref);

    const std::vector<Call> created = fake_rtc::calls_of("rtcCreatePeerConnection");
    // ASSERT rather than EXPECT because created[0] is read further down.
    ASSERT_EQ(created.size(), c.creates_pc ? 1u : 0u);
    const std::vector<Call> set = fake_rtc::calls_of("rtcSetRemoteDescription");
    if (!c.remote_type) {
        EXPECT_TRUE(set.empty());
        // An ignored text leaves the slot as it was: it neither gains nor loses a connection.
        EXPECT_EQ(ctx.peer(3).pc, c.has_pc ? 55 : -1);
        return;
    }
    ASSERT_EQ(set.size(), 1u);
    // The description goes to the connection just made or, for a client's answer, the one the slot
    // already held.
    const int pc = c.creates_pc ? created[0].id : 55;
    // The type word and its newline are stripped: "offer\nv=0…" reaches the library as the body
    // "v=0…" with type "offer".
    EXPECT_EQ(set[0], Call("rtcSetRemoteDescription", pc, "v=0\r\na=mid:0\r\n", c.remote_type));
    EXPECT_EQ(ctx.peer(3).pc, pc);
    if (c.creates_pc) {
        // The new connection's callbacks carry this slot and generation.
        const auto *pc_ref = static_cast<const PeerRef *>(fake_rtc::user_pointer(pc));
        ASSERT_NE(pc_ref, nullptr);
        EXPECT_EQ(pc_ref->ctx, ctx.get());
        EXPECT_EQ(pc_ref->peer, 3);
        // The new connection carries the slot's current generation, which is what later lets
        // callbacks of a replaced connection be told apart.
        EXPECT_EQ(pc_ref->generation, ref.generation);
        const fake_rtc::Registered r = fake_rtc::registered(pc);
        EXPECT_EQ(r.description, pc_on_local_description);
        EXPECT_EQ(r.candidate, pc_on_local_candidate);
        EXPECT_EQ(r.state, pc_on_state_change);
        EXPECT_EQ(r.data_channel, pc_on_data_channel);
    }
}

// A host creates a connection only for an "offer" on a slot without one; a client sets only an
// "answer", and only on a connection it holds; a repeated offer, a host receiving an answer, no
// newline, a capitalised type and "full" are all ignored.
INSTANTIATE_TEST_SUITE_P(
    Texts, SignalingDescription,
    testing::Values(DescriptionCase{"host_first_offer", true, false, "offer\nv=0\r\na=mid:0\r\n", true, "offer"},
                    DescriptionCase{"host_second_offer", true, true, "offer\nv=0\r\na=mid:0\r\n", false, nullptr},
                    DescriptionCase{"client_offer", false, false, "offer\nv=0\r\na=mid:0\r\n", false, nullptr},
                    DescriptionCase{"client_offer_with_pc", false, true, "offer\nv=0\r\na=mid:0\r\n", false, nullptr},
                    DescriptionCase{"client_answer", false, true, "answer\nv=0\r\na=mid:0\r\n", false, "answer"},
                    DescriptionCase{"client_answer_without_pc", false, false, "answer\nv=0\r\na=mid:0\r\n", false,
                                    nullptr},
                    DescriptionCase{"host_answer", true, true, "answer\nv=0\r\na=mid:0\r\n", false, nullptr},
                    DescriptionCase{"offer_without_lf", true, false, "offer v=0", false, nullptr},
                    DescriptionCase{"capital_offer", true, false, "Offer\nv=0\r\na=mid:0\r\n", false, nullptr},
                    DescriptionCase{"full", false, true, "full\n", false, nullptr}),
    [](const testing::TestParamInfo<DescriptionCase> &info) { return std::string(info.param.what); });

TEST_F(Signaling, StaleSlotActsOnNothingButPing)
{
    LocalContext ctx(true);
    PeerRef old_ref = ctx.take(1);
    // Resetting and taking slot 1 again puts a newer connection in it, while old_ref keeps the
    // earlier generation.
    slot_reset(&ctx.peer(1));
    ctx.take(1); // a newer connection holds the slot
    receive("offer\nv=0\r\n", &old_ref);
    receive("candidate 0\na=candidate:1 1 UDP 1 10.0.0.1 9 typ host", &old_ref);
    // Neither the offer nor the candidate reached the library, and the newer holder still has no
    // connection.
    EXPECT_TRUE(fake_rtc::calls().empty());
    EXPECT_EQ(ctx.peer(1).pc, -1);
}

struct MidCase {
    const char *what;
    std::string offer;
    std::string mid;
};

class SignalingMid : public Signaling, public testing::WithParamInterface<MidCase> {};

// The mid is read from the received offer and stored in the host's slot.
TEST_P(SignalingMid, HostTakesTheMidOfTheOffer)
{
    const MidCase &c = GetParam();
    LocalContext ctx(true);
    PeerRef ref = ctx.take(0);
    receive("offer\n" + c.offer, &ref);
    EXPECT_EQ(std::string(ctx.peer(0).mid), c.mid);
}

// The first "a=mid:" line wins and ends at CR, LF or the end of the text; no such line or an empty
// value gives ""; a 40-character mid keeps only its first 31.
INSTANTIATE_TEST_SUITE_P(
    Offers, SignalingMid,
    testing::Values(MidCase{"none", "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", ""},
                    MidCase{"crlf", "v=0\r\na=mid:0\r\na=sctp-port:5000\r\n", "0"},
                    MidCase{"lf", "v=0\na=mid:data\na=x\n", "data"}, MidCase{"at_end", "v=0\r\na=mid:tail", "tail"},
                    MidCase{"empty", "a=mid:\r\n", ""}, MidCase{"first_of_two", "a=mid:one\r\na=mid:two\r\n", "one"},
                    MidCase{"forty_chars_cut_to_31", "a=mid:" + std::string(40, 'm') + "\r\n", std::string(31, 'm')}),
    [](const testing::TestParamInfo<MidCase> &info) { return std::string(info.param.what); });

struct CandidateCase {
    const char *what;
    const char *text;
    bool added;
    const char *line;
    const char *mid;
};

class SignalingCandidate : public Signaling, public testing::WithParamInterface<CandidateCase> {};

TEST_P(SignalingCandidate, OnlyCandidateSpaceWithAPeerConnectionIsAdded)
{
    const CandidateCase &c = GetParam();
    // Both sides follow the same rule once the slot has a connection.
    for (bool is_host : {false, true}) {
        fake_rtc::clear_calls();
        LocalContext ctx(is_host);
        PeerRef ref = ctx.take(0);
        // 31 is the connection id every expected rtcAddRemoteCandidate call must name.
        ctx.peer(0).pc = 31;
        receive(c.text, &ref);
        const std::vector<Call> added = fake_rtc::calls_of("rtcAddRemoteCandidate");
        if (!c.added) {
            EXPECT_TRUE(added.empty()) << (is_host ? "host" : "client");
            continue;
        }
        EXPECT_EQ(added, std::vector<Call>{Call("rtcAddRemoteCandidate", 31, c.line, c.mid)});
    }
}

// The form is "candidate", a space, the mid, a newline, then the line passed on unchanged, with or
// without "a="; a 40-digit mid keeps 31 characters; "candidate\n0", a missing space or newline and
// a capital C are not added.
INSTANTIATE_TEST_SUITE_P(
    Texts, SignalingCandidate,
    testing::Values(CandidateCase{"mid_0", "candidate 0\na=candidate:1 1 UDP 2122260223 10.0.0.2 5000 typ host", true,
                                  "a=candidate:1 1 UDP 2122260223 10.0.0.2 5000 typ host", "0"},
                    CandidateCase{"named_mid", "candidate data\ncandidate:2 1 UDP 1 ::1 9 typ host", true,
                                  "candidate:2 1 UDP 1 ::1 9 typ host", "data"},
                    CandidateCase{"mid_cut_to_31", "candidate 0123456789012345678901234567890123456789\nx", true, "x",
                                  "0123456789012345678901234567890"},
                    CandidateCase{"end_of_gathering", "candidate\n0", false, "", ""},
                    CandidateCase{"no_space", "candidatex 0\nline", false, "", ""},
                    CandidateCase{"no_lf", "candidate 0 line", false, "", ""},
                    CandidateCase{"capital", "Candidate 0\nline", false, "", ""}),
    [](const testing::TestParamInfo<CandidateCase> &info) { return std::string(info.param.what); });

TEST_F(Signaling, CandidateBeforeTheOfferIsDropped)
{
    LocalContext ctx(true);
    PeerRef ref = ctx.take(0);
    // The slot was taken but no offer has arrived, so it has no connection and the candidate has
    // nothing to join.
    receive("candidate 0\na=candidate:1 1 UDP 1 10.0.0.1 9 typ host", &ref);
    EXPECT_TRUE(fake_rtc::calls_of("rtcAddRemoteCandidate").empty());
}

// What goes out on the slot's socket when the library reports a local description.
struct AdvertiseCase {
    const char *what;
    bool is_host;
    const char *advertise;
    const char *mid;
    std::vector<std::string> sent_after_description;
};

class SignalingAdvertise : public Signaling, public testing::WithParamInterface<AdvertiseCase> {};

TEST_P(SignalingAdvertise, DescriptionThenOneCandidatePerAdvertisedAddress)
{
    const AdvertiseCase &c = GetParam();
    LocalContext ctx(c.is_host);
    // A comma-separated list of addresses for the host to announce as its own.
    std::snprintf(ctx->advertise, sizeof ctx->advertise, "%s", c.advertise);
    // This port appears in every announced candidate.
    ctx->ice_port = 40000;
    PeerRef ref = ctx.take(2);
    ctx.peer(2).ws = 12;
    std::snprintf(ctx.peer(2).mid, sizeof ctx.peer(2).mid, "%s", c.mid);
    const char *type = c.is_host ? "answer" : "offer";
    // 20 is any connection id; a host reports an answer and a client an offer, matching the roles
    // above.
    pc_on_local_description(20, "v=0\r\n", type, &ref);

    // The description always goes first, as "TYPE\nSDP".
    std::vector<Call> expected{Call("rtcSendMessage", 12, std::string(type) + "\nv=0\r\n", {}, -1)};
    for (const std::string &text : c.sent_after_description)
        expected.emplace_back("rtcSendMessage", 12, text, "", -1);
    EXPECT_EQ(fake_rtc::calls(), expected);
}

// Each non-empty piece of the list, spaces trimmed, becomes one host candidate on ice_port;
// foundations count 90, 91… and priorities count down from 2130706431; an empty mid is sent as
// "0"; an empty list or a client sends only the description.
INSTANTIATE_TEST_SUITE_P(
    Hosts, SignalingAdvertise,
    testing::Values(AdvertiseCase{"two_addresses",
                                  true,
                                  "203.0.113.7, 198.51.100.20",
                                  "0",
                                  {"candidate 0\na=candidate:90 1 UDP 2130706431 203.0.113.7 40000 typ host",
                                   "candidate 0\na=candidate:91 1 UDP 2130706430 198.51.100.20 40000 typ host"}},
                    AdvertiseCase{"empty_pieces_skipped",
                                  true,
                                  " ,203.0.113.7,, 2001:db8::1 ,",
                                  "data",
                                  {"candidate data\na=candidate:90 1 UDP 2130706431 203.0.113.7 40000 typ host",
                                   "candidate data\na=candidate:91 1 UDP 2130706430 2001:db8::1 40000 typ host"}},
                    AdvertiseCase{"no_mid_gives_0",
                                  true,
                                  "192.0.2.1",
                                  "",
                                  {"candidate 0\na=candidate:90 1 UDP 2130706431 192.0.2.1 40000 typ host"}},
                    AdvertiseCase{"no_list", true, "", "0", {}},
                    AdvertiseCase{"client_never_advertises", false, "192.0.2.1", "0", {}}),
    [](const testing::TestParamInfo<AdvertiseCase> &info) { return std::string(info.param.what); });

TEST(SignalText, PriorityIsTheTopHostPriority)
{
    // ICE's priority formula with host type preference 126, local preference 65535 and component
    // 1: 126·2^24 + 65535·2^8 + (256 − 1) = 2130706431.
    EXPECT_EQ(ADVERTISED_TOP_PRIORITY, 2130706431u);
}

struct LocalCandidateCase {
    const char *what;
    const char *candidate;
    const char *mid;
    const char *sent;
};

class SignalingLocalCandidate : public Signaling, public testing::WithParamInterface<LocalCandidateCase> {};

TEST_P(SignalingLocalCandidate, GoesOutOnTheSlotsSocket)
{
    const LocalCandidateCase &c = GetParam();
    LocalContext ctx(false);
    PeerRef ref = ctx.take(0);
    ctx.peer(0).ws = 12;
    pc_on_local_candidate(20, c.candidate, c.mid, &ref);
    EXPECT_EQ(fake_rtc::calls(), std::vector<Call>{Call("rtcSendMessage", 12, c.sent, {}, -1)});
}

// A candidate goes out as "candidate MID\nLINE"; a null mid becomes "0"; a null candidate marks
// the end of gathering and sends "candidate\nMID", the form the receiving side ignores.
INSTANTIATE_TEST_SUITE_P(
    Texts, SignalingLocalCandidate,
    testing::Values(LocalCandidateCase{"with_mid", "a=candidate:1 1 UDP 9 ::1 5 typ host", "data",
                                       "candidate data\na=candidate:1 1 UDP 9 ::1 5 typ host"},
                    LocalCandidateCase{"no_mid", "a=candidate:1 1 UDP 9 ::1 5 typ host", nullptr,
                                       "candidate 0\na=candidate:1 1 UDP 9 ::1 5 typ host"},
                    LocalCandidateCase{"end_of_gathering", nullptr, "data", "candidate\ndata"},
                    LocalCandidateCase{"end_of_gathering_no_mid", nullptr, nullptr, "candidate\n0"}),
    [](const testing::TestParamInfo<LocalCandidateCase> &info) { return std::string(info.param.what); });

TEST_F(Signaling, LocalTextsOfAStaleConnectionAreNotSent)
{
    LocalContext ctx(true);
    PeerRef ref = ctx.take(0);
    ctx.peer(0).ws = 12;
    // Resetting without taking the slot again leaves ref stale, so neither the description nor the
    // candidate below may go out.
    slot_reset(&ctx.peer(0));
    pc_on_local_description(20, "v=0\r\n", "answer", &ref);
    pc_on_local_candidate(20, "a=candidate:1 1 UDP 9 ::1 5 typ host", "0", &ref);
    EXPECT_TRUE(fake_rtc::calls().empty());
}

TEST_F(Signaling, LongDescriptionIsCutToTheBuffer)
{
    LocalContext ctx(false);
    PeerRef ref = ctx.take(0);
    ctx.peer(0).ws = 12;
    // Twice the capacity, so the description is sure to be cut.
    const std::string sdp(SIGNAL_TEXT_CAPACITY * 2, 'x');
    pc_on_local_description(20, sdp.c_str(), "offer", &ref);
    const std::vector<Call> sent = fake_rtc::calls_of("rtcSendMessage");
    ASSERT_EQ(sent.size(), 1u);
    // One byte of the buffer goes to the terminator; the "offer\n" prefix counts toward the limit
    // and stays whole, so only the description body is cut.
    EXPECT_EQ(sent[0].text.size(), SIGNAL_TEXT_CAPACITY - 1);
    EXPECT_EQ(sent[0].text.substr(0, 7), "offer\nx");
}

} // namespace
