#pragma once
// Reading a bot client's output lines back into what it decoded.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/snapshot.h"
#include "support/child_lines.h"

namespace host_test {

using test_support::ChildLines;
using test_support::Clock;
using test_support::pump_until;

struct SnapLine {
    uint32_t tick;
    uint16_t ack;
    int alive; // -1 when the snapshot did not list the bot's own robot
    float vx, vy;
    float stun; // s left; a stunned robot cannot steer
};

struct RawSnapshot {
    bool decoded;
    Snapshot snapshot;
    uint16_t ack;
};

// The port of a host's "listening on SCHEME://127.0.0.1:PORT/ws" line; 0 for any other line.
uint16_t listening_port_of(const std::string &line, const std::string &scheme = "ws");

// The raw slot byte of the bot's first welcome; nothing before one came.
std::optional<int> welcome_of(const ChildLines &bot);
// The names table of the bot's last names message, slot to name.
std::map<int, std::string> last_names(const ChildLines &bot);
std::vector<SnapLine> snaps_of(const ChildLines &bot);
std::vector<RawSnapshot> raw_snapshots_of(const ChildLines &bot);
// The event kinds the bot received, in order.
std::vector<int> event_kinds_of(const ChildLines &bot);

} // namespace host_test
