// Load for the host benchmark: many game clients in one process on the rtc library,
// each with its own signaling socket and peer connection ("reliable" and "fast"),
// sending at a fixed rate on "fast" and counting the echoes. Prints "open N" once
// every peer is open (or the set-up time ran out), then one JSON line at the end.
// With --udp-port it sends the same load as plain datagrams to a raw UDP echo.
//   interop_load_clients --url ws://127.0.0.1:PORT/ [--peers N] [--rate PER_S] [--seconds S]
//   interop_load_clients --udp-port PORT [--peers N] [--rate PER_S] [--seconds S]
#include "load_udp.h"
#include "rtc/rtc.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto SETUP_LIMIT = std::chrono::seconds(60);      // for every peer to open
constexpr auto DRAIN_TIME = std::chrono::milliseconds(500); // for the last echoes
constexpr int MESSAGE_BYTES = 64;                           // about one input message

struct Peer {
    std::mutex mutex; // guards pc and the channel ids against the callbacks
    int ws = -1;
    int pc = -1;
    int reliable = -1;
    int fast = -1;
    std::atomic<int> opened{0};
    std::atomic<long> echoes{0};
};

Peer *peer_of(void *ptr)
{
    return static_cast<Peer *>(ptr);
}

void send_text(int ws, const std::string &text)
{
    rtcSendMessage(ws, text.c_str(), -1);
}

void on_description(int, const char *sdp, const char *type, void *ptr)
{
    send_text(peer_of(ptr)->ws, std::string(type) + "\n" + sdp);
}

void on_candidate(int, const char *cand, const char *mid, void *ptr)
{
    if (cand && *cand)
        send_text(peer_of(ptr)->ws, std::string("candidate ") + (mid && *mid ? mid : "0") + "\n" + cand);
}

void on_channel_open(int, void *ptr)
{
    peer_of(ptr)->opened.fetch_add(1);
}

void on_channel_message(int, const char *, int size, void *ptr)
{
    if (size >= 0)
        peer_of(ptr)->echoes.fetch_add(1);
}

void on_ws_message(int, const char *message, int size, void *ptr)
{
    if (size >= 0)
        return;
    Peer *p = peer_of(ptr);
    const std::string text(message);
    const size_t lf = text.find('\n');
    if (text == "ping") {
        send_text(p->ws, "pong");
        return;
    }
    if (lf == std::string::npos)
        return;
    std::lock_guard lock(p->mutex);
    if (text.rfind("answer\n", 0) == 0) {
        rtcSetRemoteDescription(p->pc, text.c_str() + lf + 1, "answer");
    } else if (text.rfind("candidate ", 0) == 0) {
        char mid[32] = "0";
        std::sscanf(text.c_str() + 10, "%31s", mid);
        rtcAddRemoteCandidate(p->pc, text.c_str() + lf + 1, mid);
    }
}

void on_ws_open(int, void *ptr)
{
    Peer *p = peer_of(ptr);
    std::lock_guard lock(p->mutex);
    if (p->reliable >= 0)
        return;
    p->reliable = rtcCreateDataChannel(p->pc, "reliable");
    rtcDataChannelInit fast{};
    fast.reliability.unordered = true;
    fast.reliability.unreliable = true;
    p->fast = rtcCreateDataChannelEx(p->pc, "fast", &fast);
    for (int dc : {p->reliable, p->fast}) {
        rtcSetUserPointer(dc, p);
        rtcSetOpenCallback(dc, on_channel_open);
        rtcSetMessageCallback(dc, on_channel_message);
    }
}

void connect(Peer &p, const std::string &url)
{
    std::lock_guard lock(p.mutex);
    const rtcConfiguration config{};
    p.pc = rtcCreatePeerConnection(&config);
    rtcSetUserPointer(p.pc, &p);
    rtcSetLocalDescriptionCallback(p.pc, on_description);
    rtcSetLocalCandidateCallback(p.pc, on_candidate);
    p.ws = rtcCreateWebSocket(url.c_str());
    rtcSetUserPointer(p.ws, &p);
    rtcSetMessageCallback(p.ws, on_ws_message);
    rtcSetOpenCallback(p.ws, on_ws_open);
}

} // namespace

int main(int argc, char **argv)
{
    std::string url;
    int udp_port = 0;
    int peers = 64, rate = 30;
    double seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--url"))
            url = argv[i + 1];
        else if (!std::strcmp(argv[i], "--udp-port"))
            udp_port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--peers"))
            peers = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rate"))
            rate = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
    }
    if ((url.empty() && (udp_port <= 0 || udp_port > 65535)) || peers <= 0 || rate <= 0 || seconds <= 0) {
        std::fprintf(stderr,
                     "usage: %s --url ws://HOST:PORT/ | --udp-port PORT [--peers N] [--rate PER_S] [--seconds S]\n",
                     argv[0]);
        return 2;
    }
    if (url.empty())
        return run_udp_load(static_cast<uint16_t>(udp_port), peers, rate, seconds);
    rtcInitLogger(RTC_LOG_WARNING, nullptr);
    std::vector<std::unique_ptr<Peer>> all;
    for (int i = 0; i < peers; ++i) {
        all.push_back(std::make_unique<Peer>());
        connect(*all.back(), url);
    }
    const Clock::time_point start = Clock::now();
    auto open_count = [&] {
        int n = 0;
        for (auto &p : all)
            n += p->opened.load() == 2;
        return n;
    };
    while (open_count() < peers && Clock::now() - start < SETUP_LIMIT)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double setup_s = std::chrono::duration<double>(Clock::now() - start).count();
    const int open = open_count();
    std::printf("open %d\n", open);
    std::fflush(stdout);

    // Every peer sends once per period, spread evenly over it as a game's clients would be.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<char> message(MESSAGE_BYTES, 'x');
    long sent = 0;
    for (Clock::time_point tick = Clock::now(); tick < end; tick += period) {
        for (int i = 0; i < peers; ++i) {
            std::this_thread::sleep_until(tick + period * i / peers);
            Peer &p = *all[static_cast<size_t>(i)];
            if (p.opened.load() == 2 && rtcSendMessage(p.fast, message.data(), MESSAGE_BYTES) >= 0)
                ++sent;
        }
    }
    std::this_thread::sleep_for(DRAIN_TIME);
    long echoes = 0;
    for (auto &p : all)
        echoes += p->echoes.load();
    std::printf(
        "{\"peers\":%d,\"open\":%d,\"setup_s\":%.3f,\"rate\":%d,\"seconds\":%.1f,\"sent\":%ld,\"echoes\":%ld}\n", peers,
        open, setup_s, rate, seconds, sent, echoes);
    std::fflush(stdout);
    for (auto &p : all) {
        std::lock_guard lock(p->mutex);
        rtcDeleteDataChannel(p->reliable);
        rtcDeleteDataChannel(p->fast);
        rtcDeletePeerConnection(p->pc);
        rtcDeleteWebSocket(p->ws);
    }
    rtcCleanup();
    return open == peers ? 0 : 1;
}
