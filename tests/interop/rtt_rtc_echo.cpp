// The echo side of our data channels' round trip: every message goes back from the
// library's callback, on the channel it came on, so the echo side waits only where
// the library itself blocks.
#include "rtt_peer.h"
#include "rtt_signaling.h"

#include "rtc/rtc.h"

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace rtt {

namespace {

// One signaling connection; kept until the process ends, a run makes one or two.
struct Session {
    std::mutex mutex; // the callbacks of the socket may overlap
    int ws = -1;
    int pc = -1;
};

std::mutex sessions_mutex;
std::vector<std::unique_ptr<Session>> sessions; // freed after rtcCleanup has joined the callbacks

void echo(int dc, const char *data, int size, void *)
{
    rtcSendMessage(dc, data, size);
}

void on_channel(int, int dc, void *)
{
    rtcSetMessageCallback(dc, echo);
}

void on_signal(int, const char *text, int size, void *ptr)
{
    if (size >= 0)
        return;
    Session &s = *static_cast<Session *>(ptr);
    std::lock_guard lock(s.mutex);
    if (std::strncmp(text, "offer\n", 6) == 0 && s.pc < 0) {
        const rtcConfiguration config{};
        s.pc = rtcCreatePeerConnection(&config);
        rtcSetUserPointer(s.pc, &s.ws);
        rtcSetLocalDescriptionCallback(s.pc, send_description);
        rtcSetLocalCandidateCallback(s.pc, send_candidate);
        rtcSetDataChannelCallback(s.pc, on_channel);
        rtcSetRemoteDescription(s.pc, payload_of(text), "offer");
    } else if (std::strncmp(text, "candidate ", 10) == 0 && s.pc >= 0) {
        add_candidate(s.pc, text);
    }
}

void on_client(int, int ws, void *)
{
    std::lock_guard lock(sessions_mutex);
    Session *s = sessions.emplace_back(std::make_unique<Session>()).get();
    s->ws = ws;
    rtcSetUserPointer(ws, s);
    rtcSetMessageCallback(ws, on_signal);
}

} // namespace

int rtc_echo()
{
    // Stop signals are taken by this thread alone: blocked before the library's threads start.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    rtcInitLogger(RTC_LOG_WARNING, nullptr);
    rtcWsServerConfiguration config{};
    config.bindAddress = "127.0.0.1";
    const int server = rtcCreateWebSocketServer(&config, on_client);
    if (server < 0) {
        std::fprintf(stderr, "rtc echo: no signaling server\n");
        return 1;
    }
    std::printf("listening %d\n", rtcGetWebSocketServerPort(server));
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    rtcCleanup();
    return 0;
}

} // namespace rtt
