// Our peer connection against an independent stack (Debian's python3-aiortc), in
// both roles: aiortc answering our client's offer, and our host answering
// aiortc's offer (the older "DTLS/SCTP 5000" form, and an answerer that never
// sends INIT). Loopback only, in a network namespace of its own where it may make one.
#include "support/child_process.h"
#include "support/own_network_namespace.h"
#include "rtc/rtc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

// The peer script runs under this interpreter, and aiortc_available checks that it can be
// executed.
constexpr const char *python = "/usr/bin/python3";
// Each pump call gives up after this long, counted from when it starts, so a test fails instead of
// hanging when aiortc never reaches the expected state.
constexpr auto step_limit = 20s;

// Registering at static initialisation puts the namespace environment in place before any test in
// this binary runs; the pointer is kept only so that the call happens.
[[maybe_unused]] ::testing::Environment *const own_network_namespace =
    ::testing::AddGlobalTestEnvironment(new test_support::OwnNetworkNamespace);

// Both the interpreter and the aiortc package directory must be present; without either, the tests
// skip rather than fail.
bool aiortc_available()
{
    return ::access(python, X_OK) == 0 && ::access("/usr/lib/python3/dist-packages/aiortc", F_OK) == 0;
}

// Only quote, backslash, CR and LF are escaped, which covers SDP text, whose lines end in CRLF;
// for example a\r\n becomes "a\\r\\n" with the surrounding quotes.
std::string json_quote(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

// The string value of `key` in one flat JSON line from the peer script (ASCII only).
std::optional<std::string> json_field(const std::string &line, const std::string &key)
{
    // The match needs exactly one space after the colon, as the script writes it; the value then
    // starts key.size() + 5 characters on (two quotes, colon, space, opening quote), so for "sdp"
    // it starts 8 past at.
    auto at = line.find("\"" + key + "\": \"");
    if (at == std::string::npos)
        return std::nullopt;
    std::string out;
    for (size_t i = at + key.size() + 5; i < line.size(); ++i) {
        char c = line[i];
        // An unescaped quote ends the value.
        if (c == '"')
            return out;
        if (c == '\\' && i + 1 < line.size()) {
            char e = line[++i];
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        } else {
            out += c;
        }
    }
    // A line that ends before the closing quote yields no field at all.
    return std::nullopt;
}

// Our side: what the callbacks saw, and the pipe to the peer script.
struct Ours {
    // Guards open, received, labels and the pipe writes, because the library's callbacks and the
    // test thread both reach them.
    std::mutex mutex;
    std::condition_variable changed;
    // Each test sets this before make_pc, so on_description and on_candidate have a pipe to write
    // to.
    ChildProcess *peer = nullptr;
    std::set<std::string> open;                               // labels
    std::map<std::string, std::vector<std::string>> received; // by label
    // Maps each data channel id to its label; watch fills it, and on_open and on_message then file
    // events by label.
    std::map<int, std::string> labels;

    // Holding the lock keeps lines from concurrent callbacks whole on the pipe.
    void send_to_peer(const std::string &line)
    {
        std::lock_guard lock(mutex);
        peer->write_line(line);
    }
};

Ours *ours(void *ptr)
{
    return static_cast<Ours *>(ptr);
}

void on_description(int, const char *sdp, const char *type, void *ptr)
{
    ours(ptr)->send_to_peer("{\"type\": " + json_quote(type) + ", \"sdp\": " + json_quote(sdp) + "}");
}

// When cand is null nothing is sent; a missing mid goes out as "0".
void on_candidate(int, const char *cand, const char *mid, void *ptr)
{
    if (cand)
        ours(ptr)->send_to_peer("{\"candidate\": " + json_quote(cand) + ", \"mid\": " + json_quote(mid ? mid : "0") +
                                "}");
}

void on_open(int id, void *ptr)
{
    Ours *o = ours(ptr);
    std::lock_guard lock(o->mutex);
    // operator[] inserts an empty label for an id that watch has not recorded.
    o->open.insert(o->labels[id]);
    o->changed.notify_all();
}

void on_message(int id, const char *data, int size, void *ptr)
{
    Ours *o = ours(ptr);
    std::lock_guard lock(o->mutex);
    // A negative size means data is a NUL-terminated text message, as rtcSendMessage with -1
    // sends; otherwise size bytes of binary are copied.
    o->received[o->labels[id]].push_back(size < 0 ? std::string(data) : std::string(data, size_t(size)));
    o->changed.notify_all();
}

void watch(int dc, Ours *o)
{
    char label[32] = {};
    rtcGetDataChannelLabel(dc, label, sizeof label);
    {
        std::lock_guard lock(o->mutex);
        // The label is recorded before the callbacks are set, so on_open and on_message find it.
        o->labels[dc] = label;
    }
    rtcSetUserPointer(dc, o);
    rtcSetMessageCallback(dc, on_message);
    rtcSetOpenCallback(dc, on_open);
}

// Channels the remote side opens are watched in the same way as ones created here.
void on_data_channel(int, int dc, void *ptr)
{
    watch(dc, ours(ptr));
}

class AiortcInterop : public ::testing::Test {
protected:
    void TearDown() override { rtcCleanup(); }

    int make_pc()
    {
        rtcConfiguration config{};
        // Binding to loopback matches the private network namespace, where only loopback is used.
        config.bindAddress = "127.0.0.1";
        int pc = rtcCreatePeerConnection(&config);
        // The user pointer is how the plain C callbacks reach o.
        rtcSetUserPointer(pc, &o);
        rtcSetLocalDescriptionCallback(pc, on_description);
        rtcSetLocalCandidateCallback(pc, on_candidate);
        rtcSetDataChannelCallback(pc, on_data_channel);
        return pc;
    }

    // Handles the peer's lines until `done` holds on our side and the peer has
    // reported every event in `peer_wants`.
    template <typename Done>
    bool pump(ChildProcess &peer, int pc, Done done, const std::set<std::string> &peer_wants)
    {
        // Collects what the script reports, "label:data" for a message and "open:label" for an
        // opened channel, for comparison with peer_wants.
        std::set<std::string> peer_saw;
        auto deadline = std::chrono::steady_clock::now() + step_limit;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                // done reads o's maps, which callbacks write, so it runs under the lock.
                std::lock_guard lock(o.mutex);
                // std::includes needs sorted ranges, which std::set provides; an empty peer_wants
                // is always satisfied.
                bool peer_done = std::includes(peer_saw.begin(), peer_saw.end(), peer_wants.begin(), peer_wants.end());
                if (done() && peer_done)
                    return true;
            }
            // Waiting at most 100 ms means done and the deadline are checked again regularly.
            auto line = peer.read_line(100ms);
            if (!line)
                continue;
            if (auto sdp = json_field(*line, "sdp"))
                rtcSetRemoteDescription(pc, sdp->c_str(), json_field(*line, "type")->c_str());
            // For example {"message": "reliable", "data": "ping reliable"} is recorded as
            // "reliable:ping reliable".
            if (auto label = json_field(*line, "message"))
                peer_saw.insert(*label + ":" + json_field(*line, "data").value_or(""));
            if (auto label = json_field(*line, "open"))
                peer_saw.insert("open:" + *label);
        }
        return false;
    }

    Ours o;
};

TEST_F(AiortcInterop, AiortcAnswersOurOffer)
{
    if (!aiortc_available())
        GTEST_SKIP() << "python3-aiortc is not installed (scripts/setup.sh installs it)";
    ChildProcess peer({python, PC_TEST_DIR "/aiortc_peer.py", "--role", "answer"});
    ASSERT_TRUE(peer.started());
    // Set before make_pc, so our description has somewhere to go.
    o.peer = &peer;
    int pc = make_pc();
    int reliable = rtcCreateDataChannel(pc, "reliable");
    watch(reliable, &o);
    // "fast" is unordered with no retransmission; "reliable" uses the default options.
    rtcDataChannelInit init{};
    init.reliability.unordered = true;
    init.reliability.unreliable = true;
    int fast = rtcCreateDataChannelEx(pc, "fast", &init);
    watch(fast, &o);
    ASSERT_TRUE(pump(peer, pc, [&] { return o.open.size() == 2; }, {"open:reliable", "open:fast"}));
    rtcSendMessage(reliable, "ping reliable", -1);
    rtcSendMessage(fast, "ping fast", -1);
    // Each side must see each message once: the script reports receiving ours, and what it sends
    // back lands in o.received.
    ASSERT_TRUE(pump(peer, pc, [&] { return o.received["reliable"].size() == 1 && o.received["fast"].size() == 1; },
                     {"reliable:ping reliable", "fast:ping fast"}));
    EXPECT_EQ(o.received["reliable"][0], "ping reliable");
    EXPECT_EQ(o.received["fast"][0], "ping fast");
    // Tells the script to close down before the ChildProcess is destroyed.
    peer.write_line("{\"close\": true}");
}

TEST_F(AiortcInterop, OurHostAnswersAiortcsOffer)
{
    if (!aiortc_available())
        GTEST_SKIP() << "python3-aiortc is not installed (scripts/setup.sh installs it)";
    // In the offer role the script makes the offer and the channels, and our connection answers.
    ChildProcess peer({python, PC_TEST_DIR "/aiortc_peer.py", "--role", "offer"});
    ASSERT_TRUE(peer.started());
    o.peer = &peer;
    int pc = make_pc();
    ASSERT_TRUE(
        pump(peer, pc,
             [&] { return o.received["reliable"].size() == 1 && o.received["fast"].size() == 1 && o.open.size() == 2; },
             {}));
    EXPECT_EQ(o.received["reliable"][0], "hello reliable");
    EXPECT_EQ(o.received["fast"][0], "hello fast");
    // The remote side created the channels, so the id is found through the labels recorded by
    // watch.
    int reliable = -1;
    {
        std::lock_guard lock(o.mutex);
        for (auto &[id, label] : o.labels)
            if (label == "reliable")
                reliable = id;
    }
    // An explicit length of 12, the length of "binary reply", sends it as binary rather than text.
    EXPECT_EQ(rtcSendMessage(reliable, "binary reply", 12), RTC_ERR_SUCCESS);
    // done is always true here, so this waits only for the script to report the reply.
    ASSERT_TRUE(pump(peer, pc, [] { return true; }, {"reliable:binary reply"}));
    peer.write_line("{\"close\": true}");
}

} // namespace
