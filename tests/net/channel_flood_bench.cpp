// Memory of the net echo host under a flood of data channels beyond "reliable" and
// "fast" from one client: the host's resident set before and after 6,000 extra
// channels (opened in batches, each refused by the host), and whether "reliable" still
// echoes on its own channel afterwards. Prints one line.
#include "net/net_context.h"
#include "support/child_process.h"
#include "support/process_stats.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::Clock;

constexpr int EXTRA_CHANNELS = 6000;
constexpr int BATCH = 10; // channels in flight at a time
constexpr auto STEP_WAIT = 20s;

std::atomic<int> extra_closed{0};
void on_extra_closed(int, void *)
{
    ++extra_closed;
}

// Polls the client until a message of `type` (and channel, for messages) comes, or the wait ends.
bool wait_for(int32_t type, int32_t channel = -1)
{
    const Clock::time_point deadline = Clock::now() + STEP_WAIT;
    while (Clock::now() < deadline) {
        NetMessage m;
        while (net_poll(&m))
            if (m.type == type && (channel < 0 || m.channel == channel))
                return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

int client_pc()
{
    pthread_mutex_lock(&client_net.peers_lock);
    const int pc = client_net.peers[0].pc;
    pthread_mutex_unlock(&client_net.peers_lock);
    return pc;
}

bool reliable_echoes()
{
    const uint8_t probe[8] = {'e', 'c', 'h', 'o'};
    return net_send(CHANNEL_RELIABLE, probe, sizeof probe) && wait_for(NET_EVENT_MESSAGE, CHANNEL_RELIABLE);
}

// Opens the extra channels; the number the host ended (each should be).
int flood_channels(int pc)
{
    for (int opened = 0; opened < EXTRA_CHANNELS; opened += BATCH) {
        std::vector<int> batch;
        for (int i = 0; i < BATCH; ++i) {
            const int dc = rtcCreateDataChannel(pc, ("extra" + std::to_string(opened + i)).c_str());
            if (dc < 0)
                break;
            rtcSetClosedCallback(dc, on_extra_closed);
            batch.push_back(dc);
        }
        const Clock::time_point deadline = Clock::now() + STEP_WAIT;
        while (extra_closed < opened + static_cast<int>(batch.size()) && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        for (int dc : batch)
            rtcDeleteDataChannel(dc);
        if (extra_closed < opened + static_cast<int>(batch.size()))
            break; // the host kept some: stop, the figures say so
    }
    return extra_closed;
}

} // namespace

int main()
{
    ChildProcess host({NET_ECHO_HOST_PATH, "--port", "0"});
    const std::optional<std::string> listening = host.read_line(STEP_WAIT);
    if (!listening || listening->rfind("listening ", 0) != 0) {
        std::fprintf(stderr, "the echo host did not start\n");
        return 1;
    }
    if (!net_connect(("ws://127.0.0.1:" + listening->substr(10) + "/").c_str()) || !wait_for(NET_EVENT_OPEN) ||
        !reliable_echoes()) {
        std::fprintf(stderr, "no connection to the echo host\n");
        return 1;
    }
    const long before = test_support::resident_kib(host.pid());
    const int ended = flood_channels(client_pc());
    std::this_thread::sleep_for(500ms); // let the host finish with the last batch
    const long after = test_support::resident_kib(host.pid());
    const bool echoes = reliable_echoes();
    std::printf("%d extra data channels, %d ended by the host: host RSS %ld KiB before, %ld KiB after (%+ld KiB); "
                "reliable echo afterwards: %s\n",
                EXTRA_CHANNELS, ended, before, after, after - before, echoes ? "ok" : "LOST");
    net_disconnect();
    host.signal(SIGTERM);
    host.wait(STEP_WAIT);
    return ended == EXTRA_CHANNELS && echoes ? 0 : 1;
}
