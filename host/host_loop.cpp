/*
 * Runs the host. It starts the signaling transport and prints its URL, then loops on a tick clock
 * that reports how many steps are due. Before each step, pending network events are drained into
 * the match within a message-count and time limit, and overdue hellos are expired. When no step is
 * due, the loop sleeps until the next tick. TransportIo routes the match's sends and kicks to the
 * host transport.
 */
#include "host/host_loop.h"

#include <time.h>

#include <cstdio>
#include <memory>

#include "host/host_log.h"
#include "host/match.h"
#include "net/net.h"

namespace {

// Messages handled before a step, at most: what the loop owes the clock comes first;
// whatever is left waits for the next tick.
constexpr int MAX_MESSAGES_PER_DRAIN = 4096;
constexpr auto MAX_DRAIN_TIME = std::chrono::milliseconds(15); // under half a tick
constexpr int DRAIN_CLOCK_EVERY = 64;                          // messages between looks at the clock

class TransportIo : public MatchIo {
public:
    bool send(int32_t peer, NetChannel channel, const uint8_t *data, size_t len) override
    {
        return host_send(peer, channel, data, static_cast<int32_t>(len));
    }
    void kick(int32_t peer) override { host_kick(peer); }
};

void drain(Match &match, MatchIo &io)
{
    const HostClock::time_point start = HostClock::now();
    HostClock::time_point now = start;
    NetMessage message;
    for (int handled = 0; handled < MAX_MESSAGES_PER_DRAIN && host_poll(&message); ++handled) {
        // The clock is read when handled is 63, 127 and so on, one read per 64 messages; the
        // messages before the first read carry the start time.
        if (handled % DRAIN_CLOCK_EVERY == DRAIN_CLOCK_EVERY - 1) {
            now = HostClock::now();
            if (now - start > MAX_DRAIN_TIME)
                break;
        }
        match_handle(match, message, now, io);
    }
}

// Sleeps until `when` or a signal, whichever comes first.
void sleep_until(HostClock::time_point when)
{
    // Converts the steady time point into an absolute timespec, so the time spent before the call
    // does not lengthen the sleep.
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    timespec at{};
    at.tv_sec = static_cast<time_t>(since_epoch / 1'000'000'000);
    at.tv_nsec = static_cast<long>(since_epoch % 1'000'000'000);
    // The steady clock is CLOCK_MONOTONIC on Linux.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

void print_listening(const HostOptions &options, uint16_t port)
{
    // The first advertised address names the host for others; loopback otherwise.
    std::string host = "127.0.0.1";
    if (!options.advertise.empty()) {
        // Cuts at the first comma or space, so a list "a, b" gives "a". An address containing ':'
        // gets brackets, as a URL host needs.
        host = options.advertise.substr(0, options.advertise.find_first_of(", "));
        if (host.find(':') != std::string::npos)
            host = "[" + host + "]";
    }
    std::printf("listening on %s://%s:%u/ws\n", options.tls_cert.empty() ? "ws" : "wss", host.c_str(),
                static_cast<unsigned>(port));
    std::fflush(stdout);
}

} // namespace

int run_host(const HostOptions &options, const std::atomic<bool> &stop_requested, const HostHooks *hooks)
{
    const HostConfig config{options.ws_port, options.ice_port, options.advertise.c_str(), options.ice_server.c_str()};
    const HostTls tls{options.tls_cert.c_str(), options.tls_key.c_str()};
    // Without a certificate it starts with no TLS, and the printed URL uses ws.
    if (!host_start_tls(&config, options.tls_cert.empty() ? nullptr : &tls)) {
        host_log("cannot start the signaling server on port %u", static_cast<unsigned>(options.ws_port));
        host_stop();
        return 1;
    }
    const uint16_t port = host_listen_port();
    print_listening(options, port);
    host_log("match seed %u; signaling on port %u, ICE on UDP port %u", options.seed, static_cast<unsigned>(port),
             static_cast<unsigned>(options.ice_port));
    if (hooks && hooks->on_listening)
        hooks->on_listening(port);

    auto match = std::make_unique<Match>();
    match_init(*match, options.seed);
    TransportIo io;
    TickClock clock;
    tick_clock_start(clock, HostClock::now());
    while (!stop_requested.load()) {
        const TickPlan plan = tick_clock_due(clock, HostClock::now());
        // The logged count adds the steps run now to the dropped ones: 3 run and 27 dropped is
        // logged as behind by 30.
        if (plan.dropped > 0)
            host_log("behind by %lld ticks: ran %d at once and dropped the rest",
                     static_cast<long long>(plan.dropped + plan.steps), plan.steps);
        // The stop flag is checked between steps too, so a signal cuts a catch-up burst short.
        for (int i = 0; i < plan.steps && !stop_requested.load(); ++i) {
            drain(*match, io);
            match_expire_hellos(*match, HostClock::now(), io);
            match_step(*match, io);
            if (hooks && hooks->after_step)
                hooks->after_step(match->world);
        }
        // Sleeps only when nothing was due; after a burst, the loop asks the clock again at once.
        if (plan.steps == 0)
            sleep_until(tick_clock_next(clock));
    }
    host_stop();
    host_log("stopped after %u ticks", match->world.tick);
    return 0;
}
