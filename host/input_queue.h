#pragma once
// One player's inputs on their way into the world step: each input applied once, in
// sequence order (16-bit, wrapping), at most one a tick; the last one is held while
// none is waiting; a backlog is trimmed so the host never runs far behind the client.
#include <cstdint>

#include "client/protocol_host.h"
#include "sim/world.h"

constexpr int MAX_INPUT_BACKLOG = 4;    // waiting inputs beyond this are too far behind
constexpr int INPUT_BACKLOG_KEEP = 2;   // the newest kept when trimming: a little jitter room
constexpr int INPUT_QUEUE_CAPACITY = 8; // the backlog plus one message's entries

struct InputQueue {
    InputRecord waiting[INPUT_QUEUE_CAPACITY]; // oldest first
    int count = 0;
    InputRecord held{};   // the last applied, repeated while none waits
    uint16_t ack = 0;     // seq of the last applied input
    bool applied = false; // any input applied since the reset
};

// A new player: nothing waiting, nothing held, ack 0.
void input_queue_reset(InputQueue &queue);

// Queues the entries of one decoded message that are newer than the ack and not yet
// waiting; then trims a backlog past MAX_INPUT_BACKLOG to the newest INPUT_BACKLOG_KEEP.
void input_queue_offer(InputQueue &queue, const InputMsg &msg);

// The input for this tick: the oldest waiting one, which becomes the held one and the
// ack; the held one when none waits.
InputRecord input_queue_take(InputQueue &queue);
