/*
 * Sets up isolated networking for tests: enter_fresh_network_namespace unshares the network
 * namespace and raises the new namespace's loopback interface through interface ioctls, and
 * impair_loopback adds packet loss on that loopback. impair_loopback tries tc netem first and
 * falls back to an nftables table that drops UDP, reporting which one took effect through
 * Impairment. Errors come back as text rather than exceptions, so callers can print why and go on.
 */
#include "support/network_namespace.h"

#include "support/child_process.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test_support {

namespace {

constexpr auto TOOL_TIMEOUT = std::chrono::seconds(10); // tc and nft finish at once

std::string bring_loopback_up()
{
    // A datagram socket serves only as a handle for the interface ioctls.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("socket: ") + std::strerror(errno);
    ifreq request{};
    // IFNAMSIZ - 1 keeps the final byte zero from the value-initialised request.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string error;
    // Read, then write the flags back with IFF_UP added, so no other flag of lo changes.
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        error = std::string("reading the flags of lo: ") + std::strerror(errno);
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (ioctl(fd, SIOCSIFFLAGS, &request) != 0)
            error = std::string("bringing lo up: ") + std::strerror(errno);
    }
    close(fd);
    return error;
}

std::string first_existing(std::initializer_list<const char *> paths)
{
    for (const char *p : paths)
        if (access(p, X_OK) == 0)
            return p;
    return {};
}

} // namespace

std::string enter_fresh_network_namespace()
{
    // A fresh namespace starts with lo down, hence bringing it up afterwards.
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno) + " (needs root)";
    return bring_loopback_up();
}

Impairment impair_loopback(int loss_percent, int delay_ms)
{
    Impairment result;
    const std::string tc = first_existing({"/usr/sbin/tc", "/sbin/tc"});
    // Loss 10 and delay 50 run "tc qdisc add dev lo root netem loss 10% delay 50ms"; a nonzero
    // exit or a missing tool (-1) falls through to nftables.
    if (!tc.empty() && run_command({tc, "qdisc", "add", "dev", "lo", "root", "netem", "loss",
                                    std::to_string(loss_percent) + "%", "delay", std::to_string(delay_ms) + "ms"},
                                   TOOL_TIMEOUT) == 0) {
        result.applied = true;
        result.delayed = true;
        result.description =
            "netem on lo: loss " + std::to_string(loss_percent) + "%, delay " + std::to_string(delay_ms) + " ms";
        return result;
    }
    const std::string nft = first_existing({"/usr/sbin/nft", "/sbin/nft"});
    if (nft.empty()) {
        result.description = "the kernel has no netem and nftables (package nftables) is not installed";
        return result;
    }
    // Each UDP packet leaving on lo is dropped with the given probability.
    if (run_command({nft, "add table inet interop_loss"}, TOOL_TIMEOUT) != 0 ||
        run_command({nft, "add chain inet interop_loss out { type filter hook output priority 0 ; }"}, TOOL_TIMEOUT) !=
            0 ||
        run_command({nft, "add rule inet interop_loss out meta l4proto udp numgen random mod 100 < " +
                              std::to_string(loss_percent) + " drop"},
                    TOOL_TIMEOUT) != 0) {
        result.description = "neither netem nor an nftables loss rule could be set up";
        return result;
    }
    result.applied = true;
    result.description = "no netem in this kernel: nftables drops " + std::to_string(loss_percent) +
                         "% of UDP packets on lo, without the " + std::to_string(delay_ms) + " ms delay";
    return result;
}

} // namespace test_support
