#pragma once
// The 32 newest host states and the render clock that follows the host's tick.
// Main thread only: read_snapshot runs in the frame's network drain, before drawing.
#include <cstdint>

#include "client/msg_reader.h"
#include "client/snapshot.h"

constexpr int SNAPSHOT_RING_SIZE = 32; // ~1 s of host states at 30 Hz
constexpr int32_t SNAPSHOT_RING_MASK = SNAPSHOT_RING_SIZE - 1;
static_assert((SNAPSHOT_RING_SIZE & (SNAPSHOT_RING_SIZE - 1)) == 0, "ring indexed by mask");

// The k-th snapshot stored since the last connect is at index k mod 32. Entries at or
// past snapshot_count are leftovers and never read.
extern Snapshot snapshots[SNAPSHOT_RING_SIZE];
extern int32_t snapshot_count;
extern double render_clock; // ticks
extern uint8_t render_clock_valid;

// The newest stored snapshot, or none while nothing is stored.
const Snapshot *newest_snapshot();
// The one before it, or none while fewer than two are stored.
const Snapshot *previous_snapshot();

// Decodes a snapshot message (the reader is past its type byte), stores it when it is
// complete and newer than the newest stored, pulls the render clock towards it and
// reconciles the local prediction. An incomplete, repeated or older one changes nothing.
void read_snapshot(MsgReader &reader);

// Runs the render clock at 30 ticks a second of frame time; dt in s.
void advance_render_clock(float dt);

// A connect attempt forgets the slot, the stored snapshots, the clock and the prediction.
void clear_slot_and_snapshot_state();
