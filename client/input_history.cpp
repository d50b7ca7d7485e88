/*
 * A 128-slot ring by sequence number; seq 130 reads slot 2.
 */
#include "client/input_history.h"

InputRecord input_history[INPUT_HISTORY_SIZE] = {};
uint16_t next_input_seq = 0;
int32_t input_records_made = 0;

const InputRecord &input_by_seq(uint16_t seq)
{
    return input_history[seq & INPUT_HISTORY_MASK];
}
