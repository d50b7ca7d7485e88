// zarvolt-host: a dedicated host that runs one Zarvolt match for the clients that join it.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "host/host_loop.h"
#include "host/options.h"
#include "net/net.h"

namespace {

// Stored by the signal handler and read by the host loop between steps and sleeps.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void request_stop(int)
{
    stop_requested.store(true);
}

} // namespace

int main(int argc, char **argv)
{
    HostOptions options;
    std::string error;
    // HELP and BAD exit at once with 0 and 2, CHECK returns the health check's result, and only
    // RUN goes on to start the host.
    switch (parse_options(argc, argv, options, error)) {
    case OptionsAction::HELP:
        std::fputs(options_help(argv[0]).c_str(), stdout);
        return 0;
    case OptionsAction::BAD:
        std::fprintf(stderr, "zarvolt-host: %s\n", error.c_str());
        return 2;
    case OptionsAction::CHECK:
        return healthcheck(options.check_port);
    case OptionsAction::RUN:
        break;
    }
    // Without a given seed, the microseconds since the epoch, cut to 32 bits, seed the match.
    if (!options.seed_given) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        options.seed = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    }
    // No SA_RESTART: a signal ends the loop's sleep at once.
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a closed connection then fails with an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    return run_host(options, stop_requested);
}
