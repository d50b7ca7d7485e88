#pragma once
// The client's whole response to one game event of the host: effects, sounds, rumble,
// banners and the award table. The frame loop points the game-event hook here.
#include "sim/world.h"

// Kinds outside 1 to 10 change nothing; slots of 16 or more never index a table.
void handle_game_event(const GameEvent &event);
