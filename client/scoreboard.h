#pragma once
// Who leads the match and in which order the scoreboard lists the players, worked out
// from the displayed snapshot every frame.
#include <cstdint>

#include "client/snapshot.h"

// The one present player whose score is above every other present player's and at
// least 3, or -1 when there is none.
int32_t find_leader(const Snapshot &shown);

// Fills `order` with the present slots by score, highest first, equal scores in slot
// order; returns how many (0 to 16).
int32_t scoreboard_order(const Snapshot &shown, int32_t order[MAX_PLAYERS]);
