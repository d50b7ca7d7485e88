// Channel and connection callbacks: when open and closed are queued, how channels are
// recognised, and what reaches the queue as a message.
#include "fake_rtc.h"
#include "local_context.h"
#include "net/callbacks.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

using fake_rtc::Call;

constexpr int RELIABLE_DC = 21;
constexpr int FAST_DC = 22;

// Each test starts with a reset fake library and a context whose slot 6 is taken, with socket 10,
// peer connection 20 and both channel ids set, so callbacks given ref_ act on that slot.
class ChannelEvents : public testing::Test {
protected:
    void SetUp() override
    {
        fake_rtc::reset();
        // ref_ carries the slot's generation at take; the tests below treat a copy with any other
        // generation as stale.
        ref_ = ctx_.take(slot_);
        ctx_.peer(slot_).ws = 10;
        ctx_.peer(slot_).pc = 20;
        ctx_.peer(slot_).dc[CHANNEL_RELIABLE] = RELIABLE_DC;
        ctx_.peer(slot_).dc[CHANNEL_FAST] = FAST_DC;
    }

    // Draining empties the queue, so each call returns only the events queued since the last one,
    // in queue order.
    std::vector<int32_t> drained_types()
    {
        std::vector<int32_t> types;
        for (const Polled &p : ctx_.drain())
            types.push_back(p.type);
        return types;
    }

    LocalContext ctx_{true};
    int slot_ = 6;
    PeerRef ref_{};
};

// Repeated opens of one channel are not a connection; OPEN is queued once, when the second kind
// opens, and later duplicate opens add nothing.
TEST_F(ChannelEvents, OpenOnlyWhenBothChannelsAreOpenAndOnce)
{
    dc_on_open(FAST_DC, &ref_);
    dc_on_open(FAST_DC, &ref_);
    EXPECT_TRUE(drained_types().empty()) << "one channel open is not a connection";
    dc_on_open(RELIABLE_DC, &ref_);
    dc_on_open(RELIABLE_DC, &ref_);
    dc_on_open(FAST_DC, &ref_);
    EXPECT_EQ(drained_types(), std::vector<int32_t>{NET_EVENT_OPEN});
}

// A close scenario: whether both channels open first, the callbacks then fired in order, and
// whether a CLOSED should follow the optional OPEN.
struct CloseCase {
    const char *what;
    bool opened_first;
    std::vector<std::function<void(PeerRef *)>> events;
    bool closed;
};

class ChannelClose : public ChannelEvents, public testing::WithParamInterface<CloseCase> {};

// However many ending callbacks fire, at most one CLOSED is queued after the OPEN.
TEST_P(ChannelClose, OneCloseWhateverEndedIt)
{
    const CloseCase &c = GetParam();
    if (c.opened_first) {
        dc_on_open(RELIABLE_DC, &ref_);
        dc_on_open(FAST_DC, &ref_);
    }
    for (const auto &event : c.events)
        event(&ref_);
    std::vector<int32_t> expected;
    if (c.opened_first)
        expected.push_back(NET_EVENT_OPEN);
    if (c.closed)
        expected.push_back(NET_EVENT_CLOSED);
    EXPECT_EQ(drained_types(), expected);
}

// The ids 10, FAST_DC and 20 match those set in SetUp, so these callbacks reach the live slot.
const auto ws_closed = [](PeerRef *r) { ws_on_closed(10, r); };
const auto ws_error = [](PeerRef *r) { ws_on_error(10, "refused", r); };
const auto dc_closed = [](PeerRef *r) { dc_on_closed(FAST_DC, r); };
const auto pc_state = [](rtcState s) { return [s](PeerRef *r) { pc_on_state_change(20, s, r); }; };

// Before the open, losing or failing the socket closes the connection; after it, the socket alone
// ends nothing. A closed channel or a failed, disconnected or closed peer connection closes, while
// new, connecting and connected states do nothing.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ChannelClose,
    testing::Values(CloseCase{"socket_lost_while_negotiating", false, {ws_closed}, true},
                    CloseCase{"socket_error_while_negotiating", false, {ws_error}, true},
                    CloseCase{"socket_lost_after_open_ends_nothing", true, {ws_closed, ws_error}, false},
                    CloseCase{"channel_closed_after_open", true, {ws_closed, dc_closed}, true},
                    CloseCase{"channel_closed_while_negotiating", false, {dc_closed}, true},
                    CloseCase{"channel_then_pc_failed", true, {dc_closed, pc_state(RTC_FAILED)}, true},
                    CloseCase{"pc_disconnected", true, {pc_state(RTC_DISCONNECTED)}, true},
                    CloseCase{"pc_closed", false, {pc_state(RTC_CLOSED), ws_closed}, true},
                    CloseCase{"pc_connected_and_connecting_do_nothing",
                              true,
                              {pc_state(RTC_NEW), pc_state(RTC_CONNECTING), pc_state(RTC_CONNECTED)},
                              false}),
    [](const testing::TestParamInfo<CloseCase> &info) { return std::string(info.param.what); });

// The error text is printed in this format even when the generation is stale, but nothing is
// queued for the slot.
TEST_F(ChannelEvents, SignalingErrorIsPrintedEvenForAStaleSlot)
{
    PeerRef stale = ref_;
    ++stale.generation;
    testing::internal::CaptureStderr();
    ws_on_error(10, "connection refused", &stale);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "net: signaling error: connection refused\n");
    EXPECT_TRUE(drained_types().empty());
}

TEST_F(ChannelEvents, MessagesKeepTheirChannelAndBytesTextIsDropped)
{
    dc_on_open(RELIABLE_DC, &ref_);
    dc_on_open(FAST_DC, &ref_);
    ASSERT_EQ(drained_types(), std::vector<int32_t>{NET_EVENT_OPEN});
    // The zero in the middle shows that the length, not a terminator, bounds the copy.
    const char bytes[] = {'\x01', '\x00', '\x02'};
    dc_on_message(FAST_DC, bytes, 3, &ref_);
    dc_on_message(RELIABLE_DC, "hello", -1, &ref_); // text is not game traffic
    dc_on_message(RELIABLE_DC, bytes, 0, &ref_);
    dc_on_message(99, bytes, 1, &ref_); // a channel we do not know counts as reliable
    const std::vector<Polled> out = ctx_.drain();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].channel, CHANNEL_FAST);
    EXPECT_EQ(out[0].bytes, (std::vector<uint8_t>{1, 0, 2}));
    EXPECT_EQ(out[0].peer, slot_);
    EXPECT_EQ(out[1].channel, CHANNEL_RELIABLE);
    // The zero-length message is still queued, on reliable, with no bytes and has_data false.
    EXPECT_TRUE(out[1].bytes.empty());
    EXPECT_FALSE(out[1].has_data);
    EXPECT_EQ(out[2].channel, CHANNEL_RELIABLE);
}

// Each channel reports through its own callback queue, so one channel's message can come
// before the other channel's open. The owner must see the open first, then every message
// in arrival order, so that a reply to the message can be sent.
struct EarlyCase {
    const char *what;
    std::vector<std::function<void(PeerRef *)>> events;
    std::vector<std::pair<int32_t, int32_t>> expected; // type, channel
};

// Lets gtest print a case by its name rather than by its vectors.
void PrintTo(const EarlyCase &c, std::ostream *out)
{
    *out << c.what;
}

class EarlyMessages : public ChannelEvents, public testing::WithParamInterface<EarlyCase> {};

// Each message is recorded with its one tag byte in place of the channel, and other events with
// -1, so the comparison checks both the order and which message came where.
TEST_P(EarlyMessages, OpenComesFirst)
{
    for (const auto &event : GetParam().events)
        event(&ref_);
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const Polled &p : ctx_.drain())
        got.emplace_back(p.type, p.type == NET_EVENT_MESSAGE ? p.bytes.at(0) : -1);
    EXPECT_EQ(got, GetParam().expected);
}

// A message's one byte names its channel and order: 0 and 2 on reliable, 1 and 3 on fast.
const auto open_on = [](int dc) { return [dc](PeerRef *r) { dc_on_open(dc, r); }; };
// The one-byte string lives until the callback returns, and the length 1 marks it as bytes, not
// text.
const auto message_on = [](int dc, char tag) {
    return [dc, tag](PeerRef *r) { dc_on_message(dc, std::string(1, tag).data(), 1, r); };
};
constexpr std::pair<int32_t, int32_t> OPENED{NET_EVENT_OPEN, -1};
constexpr std::pair<int32_t, int32_t> CLOSED{NET_EVENT_CLOSED, -1};
std::pair<int32_t, int32_t> message(int32_t tag)
{
    return {NET_EVENT_MESSAGE, tag};
}

// Messages that come before the second open are held and released right after OPEN, in arrival
// order across both channels; a close before that open drops what was held and queues only CLOSED.
INSTANTIATE_TEST_SUITE_P(Orders, EarlyMessages,
                         testing::Values(EarlyCase{"reliable_message_before_fast_opens",
                                                   {open_on(RELIABLE_DC), message_on(RELIABLE_DC, 0), open_on(FAST_DC)},
                                                   {OPENED, message(0)}},
                                         EarlyCase{"both_channels_before_the_second_open_in_arrival_order",
                                                   {open_on(FAST_DC), message_on(FAST_DC, 1),
                                                    message_on(RELIABLE_DC, 0), message_on(FAST_DC, 3),
                                                    open_on(RELIABLE_DC), message_on(RELIABLE_DC, 2)},
                                                   {OPENED, message(1), message(0), message(3), message(2)}},
                                         EarlyCase{"held_messages_of_a_connection_that_closes_first_are_dropped",
                                                   {open_on(RELIABLE_DC), message_on(RELIABLE_DC, 0),
                                                    [](PeerRef *r) { dc_on_closed(RELIABLE_DC, r); },
                                                    message_on(RELIABLE_DC, 2), open_on(FAST_DC)},
                                                   {CLOSED}},
                                         EarlyCase{"messages_after_the_open_go_straight_through",
                                                   {open_on(RELIABLE_DC), open_on(FAST_DC), message_on(FAST_DC, 1)},
                                                   {OPENED, message(1)}}),
                         [](const testing::TestParamInfo<EarlyCase> &info) { return std::string(info.param.what); });

// What a peer may send before its channels are open is bounded; past the bound it is closed
// and nothing it sent is handed out.
TEST_F(ChannelEvents, PeerFloodingBeforeItsOpenIsClosed)
{
    // Nine chunks of an eighth of HELD_BYTES_MAX each hold nine eighths of the byte bound, and
    // HELD_MESSAGES_MAX one-byte messages follow, so when the fast channel opens only CLOSED is
    // queued.
    dc_on_open(RELIABLE_DC, &ref_);
    const std::string chunk(HELD_BYTES_MAX / 8, 'x');
    for (int i = 0; i < 9; ++i)
        dc_on_message(RELIABLE_DC, chunk.data(), static_cast<int>(chunk.size()), &ref_);
    for (int i = 0; i < HELD_MESSAGES_MAX; ++i)
        dc_on_message(RELIABLE_DC, "y", 1, &ref_);
    dc_on_open(FAST_DC, &ref_);
    EXPECT_EQ(drained_types(), std::vector<int32_t>{NET_EVENT_CLOSED});

    // The next connection in the slot starts with nothing held; many small messages are
    // bounded by their count too.
    ref_ = ctx_.take(slot_);
    // The channel ids are set again so that the callbacks below map onto this new connection's
    // channels.
    ctx_.peer(slot_).dc[CHANNEL_RELIABLE] = RELIABLE_DC;
    ctx_.peer(slot_).dc[CHANNEL_FAST] = FAST_DC;
    // The <= sends HELD_MESSAGES_MAX + 1 one-byte messages, one more than the count bound, which
    // alone is enough for a close.
    for (int i = 0; i <= HELD_MESSAGES_MAX; ++i)
        dc_on_message(FAST_DC, "z", 1, &ref_);
    dc_on_open(RELIABLE_DC, &ref_);
    dc_on_open(FAST_DC, &ref_);
    EXPECT_EQ(drained_types(), std::vector<int32_t>{NET_EVENT_CLOSED});
}

// slot_reset and a new take move the slot to a new generation, so the earlier copy is stale: none
// of its callbacks queue events or add to closed_reported.
TEST_F(ChannelEvents, StaleCallbacksQueueNothing)
{
    PeerRef stale = ref_;
    slot_reset(&ctx_.peer(slot_));
    ctx_.take(slot_);
    dc_on_open(RELIABLE_DC, &stale);
    dc_on_open(FAST_DC, &stale);
    dc_on_message(FAST_DC, "x", 1, &stale);
    dc_on_closed(FAST_DC, &stale);
    pc_on_state_change(20, RTC_FAILED, &stale);
    ws_on_closed(10, &stale);
    EXPECT_TRUE(drained_types().empty());
    EXPECT_EQ(ctx_.peer(slot_).closed_reported, 0);
}

struct LabelCase {
    const char *what;
    std::string label;
    int32_t channel;
};

class ChannelLabel : public ChannelEvents, public testing::WithParamInterface<LabelCase> {};

// A channel announced by the remote side is sorted by label: only the exact label "fast" becomes
// CHANNEL_FAST, and any other becomes reliable. It is given a reference to this slot and
// generation, and the open, closed and message callbacks are registered on it.
TEST_P(ChannelLabel, OnlyExactlyFastIsTheFastChannel)
{
    const LabelCase &c = GetParam();
    ctx_.peer(slot_).dc[CHANNEL_RELIABLE] = -1;
    ctx_.peer(slot_).dc[CHANNEL_FAST] = -1;
    fake_rtc::set_label(77, c.label);
    pc_on_data_channel(20, 77, &ref_);
    EXPECT_EQ(ctx_.peer(slot_).dc[c.channel], 77);
    // Indexes the other kind, the two kinds being 0 and 1 as this index takes them.
    EXPECT_EQ(ctx_.peer(slot_).dc[1 - c.channel], -1);
    const auto *dc_ref = static_cast<const PeerRef *>(fake_rtc::user_pointer(77));
    ASSERT_NE(dc_ref, nullptr);
    EXPECT_EQ(dc_ref->peer, slot_);
    EXPECT_EQ(dc_ref->generation, ref_.generation);
    const fake_rtc::Registered r = fake_rtc::registered(77);
    EXPECT_EQ(r.open, dc_on_open);
    EXPECT_EQ(r.closed, dc_on_closed);
    EXPECT_EQ(r.message, dc_on_message);
}

INSTANTIATE_TEST_SUITE_P(Labels, ChannelLabel,
                         testing::Values(LabelCase{"fast", "fast", CHANNEL_FAST},
                                         LabelCase{"reliable", "reliable", CHANNEL_RELIABLE},
                                         LabelCase{"empty", "", CHANNEL_RELIABLE},
                                         LabelCase{"capitals", "FAST", CHANNEL_RELIABLE},
                                         LabelCase{"fast_with_suffix", "fast2", CHANNEL_RELIABLE},
                                         LabelCase{"too_long", "fast-and-much-too-long", CHANNEL_RELIABLE}),
                         [](const testing::TestParamInfo<LabelCase> &info) { return std::string(info.param.what); });

// With both kinds already held, any further channel, whatever its label, is deleted once and left
// without a user pointer, and the stored ids stay.
TEST_F(ChannelEvents, AFurtherChannelOfAKindIsClosedAndTheFirstKept)
{
    struct Case {
        int dc;
        const char *label;
    };
    for (Case c : {Case{80, "reliable"}, Case{81, "fast"}, Case{82, "another"}}) {
        // Calls are cleared per case so that each check sees only this channel's deletion.
        fake_rtc::clear_calls();
        fake_rtc::set_label(c.dc, c.label);
        pc_on_data_channel(20, c.dc, &ref_);
        EXPECT_EQ(ctx_.peer(slot_).dc[CHANNEL_RELIABLE], RELIABLE_DC) << c.label;
        EXPECT_EQ(ctx_.peer(slot_).dc[CHANNEL_FAST], FAST_DC) << c.label;
        EXPECT_EQ(fake_rtc::calls_of("rtcDeleteDataChannel"), std::vector<Call>{Call("rtcDeleteDataChannel", c.dc)})
            << c.label;
        EXPECT_EQ(fake_rtc::user_pointer(c.dc), nullptr) << c.label;
    }
}

// A channel reported for a stale generation is neither stored nor deleted; the library sees no
// call at all.
TEST_F(ChannelEvents, ChannelOfAStaleConnectionIsLeftAlone)
{
    PeerRef stale = ref_;
    ++stale.generation;
    fake_rtc::set_label(78, "fast");
    pc_on_data_channel(20, 78, &stale);
    EXPECT_EQ(ctx_.peer(slot_).dc[CHANNEL_FAST], FAST_DC);
    EXPECT_TRUE(fake_rtc::calls().empty());
}

// The client creates its two channels when the socket opens, once per connection.
TEST(ClientChannels, CreatedOnceWithTheirSettings)
{
    fake_rtc::reset();
    LocalContext ctx(false);
    PeerRef ref = ctx.take(0);
    ctx.peer(0).pc = 20;
    ws_on_open(10, &ref);
    ws_on_open(10, &ref);
    const std::vector<Call> reliable = fake_rtc::calls_of("rtcCreateDataChannel:on");
    const std::vector<Call> fast = fake_rtc::calls_of("rtcCreateDataChannelEx:on");
    EXPECT_EQ(reliable, std::vector<Call>{Call("rtcCreateDataChannel:on", 20, "reliable")});
    EXPECT_EQ(fast, std::vector<Call>{Call("rtcCreateDataChannelEx:on", 20, "fast")});
    const rtcDataChannelInit init = fake_rtc::last_channel_init();
    EXPECT_TRUE(init.reliability.unordered);
    EXPECT_TRUE(init.reliability.unreliable);
    EXPECT_EQ(init.reliability.maxPacketLifeTime, 0u);
    EXPECT_EQ(init.reliability.maxRetransmits, 0u);
    EXPECT_EQ(init.protocol, nullptr);
    EXPECT_FALSE(init.negotiated);
    EXPECT_FALSE(init.manualStream);

    // The ids are those the fake returned on creation; both are stored in slot 0 and their
    // references carry the connection's generation.
    const int reliable_id = fake_rtc::calls_of("rtcCreateDataChannel")[0].id;
    const int fast_id = fake_rtc::calls_of("rtcCreateDataChannelEx")[0].id;
    EXPECT_EQ(ctx.peer(0).dc[CHANNEL_RELIABLE], reliable_id);
    EXPECT_EQ(ctx.peer(0).dc[CHANNEL_FAST], fast_id);
    for (int id : {reliable_id, fast_id}) {
        const auto *dc_ref = static_cast<const PeerRef *>(fake_rtc::user_pointer(id));
        ASSERT_NE(dc_ref, nullptr);
        EXPECT_EQ(dc_ref->generation, ref.generation);
        EXPECT_EQ(fake_rtc::registered(id).message, dc_on_message);
    }
}

} // namespace
