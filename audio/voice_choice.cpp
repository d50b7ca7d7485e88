/*
 * Scans the voices in index order and returns the first idle one; otherwise it returns the one
 * with the smallest start tick.
 */
#include "audio/voice_choice.h"

int choose_voice(const int queued[VOICE_COUNT], const uint64_t start_ticks[VOICE_COUNT])
{
    int oldest = 0;
    for (int k = 0; k < VOICE_COUNT; ++k) {
        if (queued[k] == 0) {
            return k;
        }
        if (start_ticks[k] < start_ticks[oldest]) {
            oldest = k;
        }
    }
    return oldest;
}
