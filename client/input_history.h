#pragma once
// Every input the client has made, by sequence number. Kept across reconnects so
// sequence numbers continue; record_input is its one writer.
#include <cstdint>

#include "sim/world.h"

constexpr int INPUT_HISTORY_SIZE = 128; // ~4 s of inputs at 30 Hz: the most ever replayed
constexpr uint16_t INPUT_HISTORY_MASK = INPUT_HISTORY_SIZE - 1;
static_assert((INPUT_HISTORY_SIZE & (INPUT_HISTORY_SIZE - 1)) == 0, "ring indexed by mask");

extern InputRecord input_history[INPUT_HISTORY_SIZE]; // at index seq mod 128
extern uint16_t next_input_seq;                       // seq of the next input; wraps
extern int32_t input_records_made;                    // inputs made since start, counted up to 4 only

const InputRecord &input_by_seq(uint16_t seq);
