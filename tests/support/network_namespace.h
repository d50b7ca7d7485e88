// Each check that needs it runs in a network namespace of its own that holds only the
// loopback interface, so nothing it sends can leave the machine and checks that run
// side by side never meet. Optionally the loopback path loses and delays packets.
#pragma once

#include <string>

namespace test_support {

// Moves the calling thread (and every thread and child it starts from now on) into a
// fresh network namespace and brings its loopback interface up: call it before other
// threads start. Empty on success, else why not (not root, no namespace support).
std::string enter_fresh_network_namespace();

struct Impairment {
    bool applied = false;    // packets are being lost
    bool delayed = false;    // and delayed
    std::string description; // how, or why nothing could be applied
};

// Loses loss_percent of the packets on loopback and delays each by delay_ms. Uses
// netem where the kernel has it; otherwise loses UDP packets (the media path) with an
// nftables rule and leaves the delay out, saying so in the description.
Impairment impair_loopback(int loss_percent, int delay_ms);

} // namespace test_support
