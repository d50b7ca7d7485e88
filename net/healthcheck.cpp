// Local health check: does the signaling server on 127.0.0.1:port answer "ping"?
#include "net/net.h"
#include "rtc/rtc.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int HEALTH_WAIT_SLEEPS = 300;      // of 10 ms each: about 3 s for the answer
constexpr long HEALTH_SLEEP_NS = 10'000'000; // 10 ms
constexpr int HEALTH_URL_CAPACITY = 64;      // chars incl. NUL

enum HealthStatus : int32_t {
    HEALTH_WAITING = 0,
    HEALTH_PONG = 1,
    HEALTH_ERROR = -1
};

std::atomic<int32_t> health_status{HEALTH_WAITING};
// The socket of the check in progress: callbacks of an earlier check's socket,
// still finishing after its deletion, must not decide this one.
std::atomic<int> health_socket{-1};

void health_on_open(int ws, void *)
{
    if (ws == health_socket.load())
        rtcSendMessage(ws, "ping", -1);
}

void health_on_message(int ws, const char *message, int size, void *)
{
    if (ws == health_socket.load() && size < 0 && message && std::strcmp(message, "pong") == 0)
        health_status.store(HEALTH_PONG);
}

void health_on_error(int ws, const char *, void *)
{
    if (ws == health_socket.load())
        health_status.store(HEALTH_ERROR);
}

} // namespace

int32_t healthcheck(uint16_t port)
{
    rtcInitLogger(RTC_LOG_NONE, nullptr);
    char url[HEALTH_URL_CAPACITY];
    std::snprintf(url, sizeof url, "ws://127.0.0.1:%u/", static_cast<unsigned>(port));
    // Each check starts from "waiting": an earlier check's answer says nothing about this one.
    health_status.store(HEALTH_WAITING);
    const int ws = rtcCreateWebSocket(url);
    if (ws < 0)
        return 1;
    health_socket.store(ws);
    rtcSetOpenCallback(ws, health_on_open);
    rtcSetMessageCallback(ws, health_on_message);
    rtcSetErrorCallback(ws, health_on_error);
    const timespec pause{0, HEALTH_SLEEP_NS};
    for (int sleeps = 0; sleeps < HEALTH_WAIT_SLEEPS && health_status.load() == HEALTH_WAITING; ++sleeps)
        nanosleep(&pause, nullptr);
    const int32_t status = health_status.load();
    health_socket.store(-1);
    rtcDeleteWebSocket(ws);
    return status == HEALTH_PONG ? 0 : 1;
}
