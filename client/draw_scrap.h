#pragma once
// One scrap item of the displayed snapshot: a bolt, nut or gear by its index, spun and
// coloured by its state over a soft shadow, with a bright streak while it flies.
#include <cstdint>

#include "client/snapshot.h"

// i is the item index 0 to 31, t the frame clock in seconds. Draws under a 1.2 zoom about
// the item and leaves the view as it found it.
void draw_scrap(const Snapshot &shown, int32_t i, float t);
