#pragma once
// The heads-up display over the match: timer or countdown, scoreboard, banner, awards,
// controls hint and the touch-stick outline, in output pixels.
#include <cstdint>

#include "client/snapshot.h"

// `shown` is the frame's displayed snapshot, w x h the output size in pixels.
void draw_hud(const Snapshot &shown, int32_t w, int32_t h);
