// Charging robots draw the other robots towards them.
#include <cmath>

#include "sim/sim.h"

namespace {

constexpr float ROBOT_PULL = 9.0f;         // units/s^2 next to the magnet, 0 at its edge
constexpr float MIN_PULL_DISTANCE = 1.32f; // robots already touching are not pulled
constexpr float REACH_SKIP_SQ = 1.01f;     // squared distances this far past the reach skip the sqrt

bool is_live(const PlayerState &robot)
{
    return robot.present && robot.alive;
}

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
            const float d2 = dx * dx + dy * dy;
            if (d2 > (reach * reach) * REACH_SKIP_SQ) {
                continue; // clearly out of reach; the exact test below decides near the edge
            }
            const float d = std::sqrt(d2);
            if (d > reach || d < MIN_PULL_DISTANCE) {
                continue;
            }
            const float falloff = 1.0f - d / reach;
            other.vx += (((dx / d) * ROBOT_PULL) * falloff) * TICK_DT;
            other.vy += (((dy / d) * ROBOT_PULL) * falloff) * TICK_DT;
        }
    }
}
