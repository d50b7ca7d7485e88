// Which voice a new effect takes: the first idle one, else the one started
// longest ago.
#pragma once

#include "audio/audio.h"

#include <cstdint>

// queued: bytes still queued on each voice (0 = idle; an error reads as
// negative, never idle). start_ticks: when each voice last started, in ms.
// Ties in age go to the lowest index.
int choose_voice(const int queued[VOICE_COUNT], const uint64_t start_ticks[VOICE_COUNT]);
