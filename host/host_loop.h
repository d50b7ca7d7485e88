#pragma once
// The host's main loop: start the transport, print where it listens, then 30 steps a
// second until asked to stop, and stop the transport.
#include <atomic>
#include <cstdint>
#include <functional>

#include "host/options.h"
#include "sim/world.h"

// Test seams; the program passes none.
struct HostHooks {
    std::function<void(uint16_t port)> on_listening;
    std::function<void(const World &world)> after_step; // after each step's messages went out
};

// 0 after a clean stop, 1 when the signaling server cannot start.
int run_host(const HostOptions &options, const std::atomic<bool> &stop_requested, const HostHooks *hooks = nullptr);
