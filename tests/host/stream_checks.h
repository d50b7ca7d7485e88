#pragma once
// What the host tests demand of every bot client's stream, whatever its part in the match.
#include <cstdint>

#include "tests/host/bot_lines.h"
#include "tests/host/host_fixture.h"

namespace host_test {

struct Steer {
    int x, y; // stick bytes
};

// No undecodable message; snapshots for most of the host's ticks while connected; every
// kept snapshot agrees with the host's world; only known event kinds.
void check_stream(const ChildLines &bot, InProcessHost &host, const char *who);
// A player's acks only move forward, and stay within the inputs it sent from first_seq on;
// with keeps_up, they cover most of them.
void check_acks(const ChildLines &bot, uint16_t first_seq, const char *who, bool keeps_up = true);
// While alive, a robot that only steers moves the way it steers.
void check_steering(const ChildLines &bot, Steer steer, const char *who);

} // namespace host_test
