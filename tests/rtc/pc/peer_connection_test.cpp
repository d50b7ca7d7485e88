// Two peer connections in one process through the C interface, with the test as
// the signalling channel and an in-memory ICE stand-in, so DTLS, SCTP, DCEP and
// the callbacks run for real. Every wait has a deadline.
#include "fake_agent.h"
#include "rtc/pc/peer_connection.h"
#include "rtc/rtc.h"

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rtc::pc {
namespace {

using namespace std::chrono_literals;
constexpr auto wait_limit = 10s;

struct Side;

// Everything the callbacks record, under one lock.
struct World {
    std::mutex mutex;
    std::condition_variable changed;
    // Rewrites a description on its way to the other side.
    std::function<std::string(std::string)> tamper = [](std::string sdp) { return sdp; };

    template <typename Pred>
    bool wait(Pred pred)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, wait_limit, pred);
    }
};

struct Channel {
    int id = -1;
    std::string label;
    int opens = 0;
    int closes = 0;
    std::vector<std::string> messages; // "b:" binary or "t:" text, then the bytes
};

struct Side {
    World *world = nullptr;
    Side *other = nullptr;
    int pc = -1;
    std::vector<rtcState> states;
    std::map<int, Channel> channels; // by id
};

Side *side_of(void *ptr)
{
    return static_cast<Side *>(ptr);
}

void on_description(int, const char *sdp, const char *type, void *ptr)
{
    Side *s = side_of(ptr);
    std::string text = s->world->tamper(sdp);
    rtcSetRemoteDescription(s->other->pc, text.c_str(), type);
}

void on_candidate(int, const char *cand, const char *mid, void *ptr)
{
    rtcAddRemoteCandidate(side_of(ptr)->other->pc, cand, mid);
}

void on_state(int, rtcState state, void *ptr)
{
    Side *s = side_of(ptr);
    std::lock_guard lock(s->world->mutex);
    s->states.push_back(state);
    s->world->changed.notify_all();
}

void on_open(int id, void *ptr)
{
    Side *s = side_of(ptr);
    std::lock_guard lock(s->world->mutex);
    s->channels[id].opens++;
    s->world->changed.notify_all();
}

void on_closed(int id, void *ptr)
{
    Side *s = side_of(ptr);
    std::lock_guard lock(s->world->mutex);
    s->channels[id].closes++;
    s->world->changed.notify_all();
}

void on_message(int id, const char *data, int size, void *ptr)
{
    Side *s = side_of(ptr);
    std::string m = size < 0 ? "t:" + std::string(data) : "b:" + std::string(data, size_t(size));
    std::lock_guard lock(s->world->mutex);
    s->channels[id].messages.push_back(m);
    s->world->changed.notify_all();
}

void watch_channel(Side *s, int dc)
{
    char label[64] = {};
    rtcGetDataChannelLabel(dc, label, sizeof label);
    {
        std::lock_guard lock(s->world->mutex);
        s->channels[dc].id = dc;
        s->channels[dc].label = label;
    }
    rtcSetUserPointer(dc, s);
    rtcSetClosedCallback(dc, on_closed);
    rtcSetMessageCallback(dc, on_message);
    rtcSetOpenCallback(dc, on_open); // last: an adopted channel may already be open
}

void on_data_channel(int, int dc, void *ptr)
{
    watch_channel(side_of(ptr), dc);
}

// Each case runs over the in-memory ICE stand-in and over the real agent on loopback.
class PeerConnectionPair : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        bool fake_ice = GetParam();
        set_agent_factory(fake_ice ? test::make_fake_agent : nullptr);
        rtcConfiguration config{};
        config.bindAddress = "127.0.0.1";
        for (Side *s : {&client, &host}) {
            s->world = &world;
            s->pc = rtcCreatePeerConnection(&config);
            ASSERT_GE(s->pc, 0);
            rtcSetUserPointer(s->pc, s);
            rtcSetLocalDescriptionCallback(s->pc, on_description);
            rtcSetLocalCandidateCallback(s->pc, on_candidate);
            rtcSetStateChangeCallback(s->pc, on_state);
            rtcSetDataChannelCallback(s->pc, on_data_channel);
        }
        client.other = &host;
        host.other = &client;
    }

    void TearDown() override
    {
        rtcCleanup();
        set_agent_factory(nullptr);
        test::set_fake_wire_filter({});
    }

    // The client opens "reliable" and "fast" the way the game does.
    void open_game_channels()
    {
        open_reliable();
        open_fast();
    }

    void open_reliable()
    {
        reliable = rtcCreateDataChannel(client.pc, "reliable");
        ASSERT_GE(reliable, 0);
        watch_channel(&client, reliable);
    }

    void open_fast()
    {
        rtcDataChannelInit init{};
        init.reliability.unordered = true;
        init.reliability.unreliable = true;
        fast = rtcCreateDataChannelEx(client.pc, "fast", &init);
        ASSERT_GE(fast, 0);
        watch_channel(&client, fast);
    }

    int count_open(Side &s)
    {
        int n = 0;
        for (auto &[id, c] : s.channels)
            n += c.opens;
        return n;
    }

    int host_channel(const std::string &label)
    {
        std::lock_guard lock(world.mutex);
        for (auto &[id, c] : host.channels)
            if (c.label == label)
                return id;
        return -1;
    }

    bool has_state(Side &s, rtcState state)
    {
        for (auto st : s.states)
            if (st == state)
                return true;
        return false;
    }

    World world;
    Side client, host;
    int reliable = -1, fast = -1;
};

TEST_P(PeerConnectionPair, BothChannelsOpenAndCarryMessagesBothWays)
{
    open_game_channels();
    ASSERT_TRUE(world.wait([&] { return count_open(client) == 2 && count_open(host) == 2; }));
    int host_reliable = host_channel("reliable"), host_fast = host_channel("fast");
    ASSERT_GE(host_reliable, 0);
    ASSERT_GE(host_fast, 0);
    EXPECT_TRUE(rtcIsOpen(reliable));
    EXPECT_TRUE(rtcIsOpen(host_fast));

    struct Send {
        int dc;
        const char *data;
        int size;
    };
    const Send sends[] = {
        {reliable, "hello", 5},        {reliable, "text", -1}, {reliable, "", 0},   {fast, "in\0put", 6},
        {host_reliable, "welcome", 7}, {host_fast, "snap", 4}, {host_fast, "", -1},
    };
    for (auto &s : sends)
        EXPECT_EQ(rtcSendMessage(s.dc, s.data, s.size), RTC_ERR_SUCCESS);
    // The connection's state and its channels' messages come through separate callback
    // queues, in no order between them.
    ASSERT_TRUE(world.wait([&] {
        return host.channels[host_reliable].messages.size() == 3 && host.channels[host_fast].messages.size() == 1 &&
               client.channels[reliable].messages.size() == 1 && client.channels[fast].messages.size() == 2 &&
               has_state(client, RTC_CONNECTED) && has_state(host, RTC_CONNECTED);
    }));
    std::lock_guard lock(world.mutex);
    EXPECT_EQ(host.channels[host_reliable].messages, (std::vector<std::string>{"b:hello", "t:text", "b:"}));
    EXPECT_EQ(host.channels[host_fast].messages, (std::vector<std::string>{std::string("b:in\0put", 8)}));
    EXPECT_EQ(client.channels[reliable].messages, (std::vector<std::string>{"b:welcome"}));
    EXPECT_EQ(client.channels[fast].messages.size(), 2u);
    for (auto *s : {&client, &host})
        for (auto &[id, c] : s->channels)
            EXPECT_EQ(c.opens, 1) << c.label; // once, also for channels adopted after they opened
}

TEST_P(PeerConnectionPair, DeletingEitherSideClosesTheOthersChannels)
{
    for (bool delete_client : {true, false}) {
        SCOPED_TRACE(delete_client ? "client deletes" : "host deletes");
        if (!delete_client) {
            TearDown();
            client = {};
            host = {};
            SetUp();
        }
        open_game_channels();
        ASSERT_TRUE(world.wait([&] { return count_open(client) == 2 && count_open(host) == 2; }));
        Side &gone = delete_client ? client : host;
        Side &left = delete_client ? host : client;
        EXPECT_EQ(rtcDeletePeerConnection(gone.pc), RTC_ERR_SUCCESS);
        EXPECT_EQ(rtcDeletePeerConnection(gone.pc), RTC_ERR_INVALID);
        ASSERT_TRUE(world.wait([&] {
            int closes = 0;
            for (auto &[id, c] : left.channels)
                closes += c.closes;
            return closes == 2 && has_state(left, RTC_CLOSED);
        }));
    }
}

TEST_P(PeerConnectionPair, DeletingAChannelClosesItOnTheOtherSide)
{
    open_game_channels();
    ASSERT_TRUE(world.wait([&] { return count_open(client) == 2 && count_open(host) == 2; }));
    int host_fast = host_channel("fast");
    EXPECT_EQ(rtcDeleteDataChannel(fast), RTC_ERR_SUCCESS);
    ASSERT_TRUE(world.wait([&] { return host.channels[host_fast].closes == 1; }));
    EXPECT_FALSE(rtcIsOpen(host_fast));
    EXPECT_LT(rtcSendMessage(host_fast, "x", 1), 0);
    EXPECT_TRUE(rtcIsOpen(reliable)); // the other channel is untouched
}

// An offerer prepares its DTLS transport for the server role that answers usually
// leave it; an answer that makes it the client instead must still connect.
TEST_P(PeerConnectionPair, ChannelsOpenWhicheverDtlsRoleTheAnswerGivesTheOfferer)
{
    for (bool offer_active : {false, true}) {
        SCOPED_TRACE(offer_active ? "the offer asks to be the DTLS client" : "the offer leaves the choice");
        if (offer_active) {
            TearDown();
            client = {};
            host = {};
            SetUp();
            world.tamper = [](std::string sdp) {
                auto at = sdp.find("a=setup:actpass");
                if (at != std::string::npos)
                    sdp.replace(at, 15, "a=setup:active");
                return sdp;
            };
        }
        open_game_channels();
        ASSERT_TRUE(world.wait([&] { return count_open(client) == 2 && count_open(host) == 2; }));
    }
}

TEST_P(PeerConnectionPair, WrongFingerprintFailsTheConnection)
{
    // The host sees a fingerprint that is not the client's certificate's.
    world.tamper = [](std::string sdp) {
        auto at = sdp.find("a=fingerprint:sha-256 ");
        if (at != std::string::npos) {
            char &first = sdp[at + 22];
            first = first == 'A' ? 'B' : 'A';
        }
        return sdp;
    };
    open_game_channels();
    ASSERT_TRUE(world.wait([&] { return has_state(client, RTC_FAILED) || has_state(client, RTC_CLOSED); }));
    ASSERT_TRUE(world.wait([&] { return has_state(host, RTC_FAILED); }));
    std::lock_guard lock(world.mutex);
    EXPECT_EQ(count_open(client), 0);
    EXPECT_EQ(count_open(host), 0);
}

// A message goes out from the sending thread when the transports are free and
// through the I/O loop when they are busy; a reliable channel must keep each
// thread's order across both ways. Traffic in the other direction keeps the loop
// busy so that both ways are taken.
TEST_P(PeerConnectionPair, ReliableOrderPerSenderHoldsWhileTheLoopIsBusy)
{
    open_game_channels();
    ASSERT_TRUE(world.wait([&] { return count_open(client) == 2 && count_open(host) == 2; }));
    int host_reliable = host_channel("reliable");
    ASSERT_GE(host_reliable, 0);

    constexpr int per_sender = 300;
    auto sender = [](int dc, char tag) {
        for (int i = 0; i < per_sender; ++i) {
            std::string m = tag + std::to_string(i);
            EXPECT_EQ(rtcSendMessage(dc, m.data(), int(m.size())), RTC_ERR_SUCCESS);
        }
    };
    std::thread a(sender, reliable, 'a'), b(sender, reliable, 'b'), back(sender, host_reliable, 'h');
    a.join();
    b.join();
    back.join();
    ASSERT_TRUE(world.wait([&] {
        return host.channels[host_reliable].messages.size() == 2 * per_sender &&
               client.channels[reliable].messages.size() == per_sender;
    }));
    std::lock_guard lock(world.mutex);
    std::map<char, int> next;
    for (auto *received : {&host.channels[host_reliable].messages, &client.channels[reliable].messages})
        for (auto &m : *received) {
            ASSERT_GE(m.size(), 3u);
            char tag = m[2];
            EXPECT_EQ(m.substr(3), std::to_string(next[tag]++)) << "from sender " << tag;
        }
    EXPECT_EQ(next, (std::map<char, int>{{'a', per_sender}, {'b', per_sender}, {'h', per_sender}}));
}

// Message callbacks may run on the I/O thread: one that answers on its own channel and
// then deletes it from inside must neither deadlock nor hear anything after the delete.
void echo_until_bye(int id, const char *data, int size, void *ptr)
{
    on_message(id, data, size, ptr); // first: the delete lets the other side see the close at once
    if (std::string(data, size_t(size)) == "bye")
        EXPECT_EQ(rtcDeleteDataChannel(id), RTC_ERR_SUCCESS);
    else
        EXPECT_EQ(rtcSendMessage(id, data, size), RTC_ERR_SUCCESS);
}

TEST_P(PeerConnectionPair, ACallbackAnswersAndDeletesItsOwnChannel)
{
    open_game_channels();
    ASSERT_TRUE(world.wait([&] { return count_open(client) == 2 && count_open(host) == 2; }));
    int host_reliable = host_channel("reliable");
    ASSERT_GE(host_reliable, 0);
    rtcSetMessageCallback(host_reliable, echo_until_bye);
    constexpr int echoed = 100;
    std::vector<std::string> expected;
    for (int i = 0; i < echoed + 10; ++i) {
        std::string m = i == echoed ? "bye" : std::to_string(i);
        int sent = rtcSendMessage(reliable, m.data(), int(m.size()));
        if (i <= echoed) { // later ones may meet the channel closed already
            EXPECT_EQ(sent, RTC_ERR_SUCCESS);
            expected.push_back("b:" + m);
        }
    }
    ASSERT_TRUE(world.wait([&] { return client.channels[reliable].closes == 1; }));
    std::lock_guard lock(world.mutex);
    EXPECT_EQ(host.channels[host_reliable].messages, expected);
    expected.pop_back();
    EXPECT_EQ(client.channels[reliable].messages, expected);
}

// A message callback on the I/O thread runs between two reads of the socket: one that
// deletes its whole connection mid-burst closes that socket under the read loop.
void delete_connection_on_first(int id, const char *data, int size, void *ptr)
{
    Side *s = side_of(ptr);
    bool first;
    {
        std::lock_guard lock(s->world->mutex);
        first = s->channels[id].messages.empty();
    }
    on_message(id, data, size, ptr);
    if (first) {
        EXPECT_EQ(rtcDeletePeerConnection(s->pc), RTC_ERR_SUCCESS);
    }
}

TEST_P(PeerConnectionPair, AMessageCallbackDeletesItsConnectionWhileMoreWait)
{
    open_game_channels();
    ASSERT_TRUE(world.wait([&] { return count_open(client) == 2 && count_open(host) == 2; }));
    int host_fast = host_channel("fast");
    ASSERT_GE(host_fast, 0);
    rtcSetMessageCallback(host_fast, delete_connection_on_first);
    for (int i = 0; i < 200; ++i)
        rtcSendMessage(fast, "burst", 5); // later ones may meet the connection closed
    ASSERT_TRUE(world.wait([&] {
        return client.channels[reliable].closes == 1 && client.channels[fast].closes == 1 &&
               has_state(client, RTC_CLOSED);
    }));
    std::lock_guard lock(world.mutex);
    EXPECT_GE(host.channels[host_fast].messages.size(), 1u);
}

TEST_P(PeerConnectionPair, ArgumentsAndLabels)
{
    int dc = rtcCreateDataChannel(client.pc, "reliable");
    ASSERT_GE(dc, 0);
    char small[8], exact[9];
    EXPECT_EQ(rtcGetDataChannelLabel(dc, small, sizeof small), RTC_ERR_TOO_SMALL);
    EXPECT_EQ(rtcGetDataChannelLabel(dc, exact, sizeof exact), 9);
    EXPECT_STREQ(exact, "reliable");
    EXPECT_EQ(rtcGetDataChannelLabel(client.pc, exact, sizeof exact), RTC_ERR_INVALID); // not a channel
    EXPECT_EQ(rtcCreateDataChannel(dc, "x"), RTC_ERR_INVALID);                          // not a peer connection
    EXPECT_EQ(rtcSetRemoteDescription(host.pc, "v=0\r\n", "offer"), RTC_ERR_INVALID);
    EXPECT_EQ(rtcSetRemoteDescription(host.pc, nullptr, "offer"), RTC_ERR_INVALID);
    EXPECT_EQ(rtcAddRemoteCandidate(host.pc, "not a candidate", "0"), RTC_ERR_INVALID);
    EXPECT_LT(rtcSendMessage(dc, "early", 5), 0); // not open yet
}

TEST_P(PeerConnectionPair, ChannelsOverTheLimitAreClosedAndTheGameChannelsKeepWorking)
{
    open_game_channels();
    std::vector<int> extra;
    for (size_t i = 0; i < max_remote_channels; ++i) {
        int dc = rtcCreateDataChannel(client.pc, ("extra " + std::to_string(i)).c_str());
        ASSERT_GE(dc, 0);
        watch_channel(&client, dc);
        extra.push_back(dc);
    }
    // Two more than the limit: the last two opened are closed, the host never sees them.
    ASSERT_TRUE(world.wait([&] {
        return client.channels[extra[max_remote_channels - 1]].closes == 1 &&
               client.channels[extra[max_remote_channels - 2]].closes == 1 &&
               host.channels.size() == max_remote_channels;
    }));
    ASSERT_EQ(rtcSendMessage(reliable, "still reliable", -1), RTC_ERR_SUCCESS);
    ASSERT_EQ(rtcSendMessage(fast, "still fast", -1), RTC_ERR_SUCCESS);
    int host_reliable = host_channel("reliable"), host_fast = host_channel("fast");
    ASSERT_TRUE(world.wait([&] {
        return host.channels[host_reliable].messages.size() == 1 && host.channels[host_fast].messages.size() == 1;
    }));
    EXPECT_EQ(host.channels[host_reliable].messages[0], "t:still reliable");
    EXPECT_EQ(host.channels[host_fast].messages[0], "t:still fast");
    std::lock_guard lock(world.mutex);
    for (size_t i = 0; i + 2 < max_remote_channels; ++i)
        EXPECT_EQ(client.channels[extra[i]].closes, 0) << i;
}

// A channel we open carries messages before the peer's ACK, ordered until then even
// when the channel is unordered: a message must not overtake its channel's OPEN.
std::atomic<bool> open_dropped{false};

TEST_P(PeerConnectionPair, FirstMessageOfAnUnorderedChannelWaitsForItsLostOpen)
{
    if (!GetParam())
        GTEST_SKIP() << "needs the in-memory wire, which can lose a given datagram";
    // Made once the association is up, the OPEN of "fast" travels alone in the first
    // datagram of this size: 16 bytes of DCEP, 28 of SCTP headers and 37 of DTLS record
    // header, nonce and tag. Made before, it would ride in the COOKIE ECHO.
    constexpr size_t fast_open_datagram = 16 + 28 + 37;
    open_dropped = false;
    test::set_fake_wire_filter(
        [](const uint8_t *, size_t size) { return size != fast_open_datagram || open_dropped.exchange(true); });
    open_reliable();
    ASSERT_TRUE(world.wait([&] { return count_open(client) == 1; }));
    open_fast();
    ASSERT_TRUE(world.wait([&] { return count_open(client) == 2; }));
    ASSERT_EQ(rtcSendMessage(fast, "first", -1), RTC_ERR_SUCCESS);
    std::vector<std::string> got;
    ASSERT_TRUE(world.wait([&] {
        for (auto &[id, c] : host.channels)
            if (c.label == "fast")
                got = c.messages;
        return !got.empty();
    }));
    EXPECT_TRUE(open_dropped);
    EXPECT_EQ(got, std::vector<std::string>{"t:first"});
}

INSTANTIATE_TEST_SUITE_P(Ice, PeerConnectionPair, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "InMemory" : "Loopback"; });

} // namespace
} // namespace rtc::pc
