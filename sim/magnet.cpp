// Charging robots draw the other robots towards them.
#include <cmath>

#include "sim/sim.h"

namespace {

constexpr float ROBOT_PULL = 9.0f;         // units/s^2 next to the magnet, 0 at its edge
constexpr float MIN_PULL_DISTANCE = 1.32f; // robots already touching are not pulled

} // namespace

void pull_players(World &world)
{
    for (int s = 0; s < MAX_PLAYERS; ++s) {
        const PlayerState &magnet = world.players[s];
        if (!is_live(magnet) || !magnet.charging) {
            continue;
        }
        const float reach = magnet_radius(magnet);
        for (int p = 0; p < MAX_PLAYERS; ++p) {
            PlayerState &other = world.players[p];
            if (p == s || !is_live(other)) {
                continue;
            }
            const float dx = magnet.x - other.x;
            const float dy = magnet.y - other.y;
            const float d = distance_in_reach(dx, dy, reach, MIN_PULL_DISTANCE);
            if (d < 0.0f) {
                continue;
            }
            const float falloff = 1.0f - d / reach;
            other.vx += (((dx / d) * ROBOT_PULL) * falloff) * TICK_DT;
            other.vy += (((dy / d) * ROBOT_PULL) * falloff) * TICK_DT;
        }
    }
}
