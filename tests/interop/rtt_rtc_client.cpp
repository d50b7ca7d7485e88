// The measuring side of our data channels' round trip: the main thread sends one
// message and sleeps on a semaphore until the library's callback hands it the echo,
// as the raw UDP client sleeps in recv. A semaphore is the cheapest blocking hand-off
// between two threads (one futex wait, one wake); a condition variable adds the
// waker's mutex, which the woken thread must take again.
#include "rtt_peer.h"
#include "rtt_signaling.h"

#include "rtc/rtc.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace rtt {

namespace {

enum Channel {
    RELIABLE,
    FAST
};

struct Client {
    std::mutex mutex; // guards the fields up to `opened` against the callbacks
    std::condition_variable changed;
    int ws = -1;
    int pc = -1;
    int dc[2] = {-1, -1};
    int opened = 0;
    std::atomic<bool> failed = false;
    // The round whose echo the main thread waits for, and the last echo that came,
    // as round_key; `echoed` is posted for each match (and for a failure).
    std::atomic<uint64_t> awaited = 0;
    std::atomic<uint64_t> arrived = 0;
    sem_t echoed;
};

Client client;

// Never 0: a data channel id is 0 or more.
uint64_t round_key(int dc, uint32_t seq)
{
    return (static_cast<uint64_t>(dc) + 1) << 32 | seq;
}

void on_echo(int dc, const char *data, int size, void *)
{
    uint32_t seq = 0;
    if (size < 0 || !round_of(data, size, seq))
        return;
    const uint64_t key = round_key(dc, seq);
    if (key != client.awaited.load())
        return;
    client.arrived.store(key);
    sem_post(&client.echoed);
}

void on_open(int, void *)
{
    std::lock_guard lock(client.mutex);
    ++client.opened;
    client.changed.notify_one();
}

void on_state(int, rtcState state, void *)
{
    if (state != RTC_FAILED && state != RTC_CLOSED && state != RTC_DISCONNECTED)
        return;
    {
        std::lock_guard lock(client.mutex);
        client.failed = true;
    }
    client.changed.notify_one();
    sem_post(&client.echoed);
}

void on_signal(int, const char *text, int size, void *)
{
    if (size >= 0)
        return;
    std::lock_guard lock(client.mutex);
    if (std::strncmp(text, "answer\n", 7) == 0)
        rtcSetRemoteDescription(client.pc, payload_of(text), "answer");
    else if (std::strncmp(text, "candidate ", 10) == 0)
        add_candidate(client.pc, text);
}

void on_signaling_open(int, void *)
{
    std::lock_guard lock(client.mutex);
    client.dc[RELIABLE] = rtcCreateDataChannel(client.pc, "reliable");
    rtcDataChannelInit fast{};
    fast.reliability.unordered = true;
    fast.reliability.unreliable = true;
    client.dc[FAST] = rtcCreateDataChannelEx(client.pc, "fast", &fast);
    for (int dc : client.dc) {
        rtcSetOpenCallback(dc, on_open);
        rtcSetMessageCallback(dc, on_echo);
    }
}

void connect(const std::string &url)
{
    std::lock_guard lock(client.mutex);
    const rtcConfiguration config{};
    client.pc = rtcCreatePeerConnection(&config);
    rtcSetUserPointer(client.pc, &client.ws);
    rtcSetLocalDescriptionCallback(client.pc, send_description);
    rtcSetLocalCandidateCallback(client.pc, send_candidate);
    rtcSetStateChangeCallback(client.pc, on_state);
    client.ws = rtcCreateWebSocket(url.c_str());
    rtcSetMessageCallback(client.ws, on_signal);
    rtcSetOpenCallback(client.ws, on_signaling_open);
}

// One round on one channel: false when its echo did not come within the wait.
bool round_trip(Channel channel, uint32_t seq, Block &block)
{
    int dc = -1;
    {
        std::lock_guard lock(client.mutex);
        dc = client.dc[channel];
    }
    const uint64_t key = round_key(dc, seq);
    client.awaited.store(key);
    const std::vector<char> out = message(seq);
    const Clock::time_point t0 = Clock::now();
    rtcSendMessage(dc, out.data(), static_cast<int>(out.size()));
    // steady_clock is CLOCK_MONOTONIC here. A post left over from an echo that came
    // after its round gave up is taken and waited past.
    const timespec limit = monotonic(t0 + (channel == FAST ? FAST_LOSS_WAIT : RELIABLE_WAIT));
    while (client.arrived.load() != key && !client.failed.load())
        if (sem_clockwait(&client.echoed, CLOCK_MONOTONIC, &limit) != 0 && errno != EINTR)
            break;
    const bool back = client.arrived.load() == key;
    if (back)
        block.ms.push_back(ms_since(t0));
    else
        ++block.lost;
    return back || channel == FAST;
}

void close_all()
{
    int ids[4];
    {
        std::lock_guard lock(client.mutex);
        ids[0] = client.dc[RELIABLE], ids[1] = client.dc[FAST], ids[2] = client.pc, ids[3] = client.ws;
    }
    rtcDeleteDataChannel(ids[0]);
    rtcDeleteDataChannel(ids[1]);
    rtcDeletePeerConnection(ids[2]);
    rtcDeleteWebSocket(ids[3]);
    rtcCleanup();
}

} // namespace

int rtc_client(const std::string &url)
{
    sem_init(&client.echoed, 0, 0);
    rtcInitLogger(RTC_LOG_WARNING, nullptr);
    connect(url);
    bool open = false;
    {
        std::unique_lock lock(client.mutex);
        open = client.changed.wait_for(lock, OPEN_LIMIT, [] { return client.opened == 2 || client.failed; }) &&
               !client.failed;
    }
    if (!open) {
        std::printf("failed\n");
        close_all();
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    uint32_t seq = 0;
    int rounds = 0;
    bool alive = true;
    while (alive && next_block(rounds)) {
        Block blocks[2];
        // The channels take turns, so both see the same moments of the machine.
        for (int i = 0; i < rounds && alive; ++i, ++seq)
            alive = round_trip(FAST, seq, blocks[FAST]) && round_trip(RELIABLE, seq, blocks[RELIABLE]);
        print_block("fast", blocks[FAST]);
        print_block("reliable", blocks[RELIABLE]);
        std::printf(alive ? "done\n" : "failed\n");
        std::fflush(stdout);
    }
    close_all();
    return alive ? 0 : 1;
}

} // namespace rtt
