// Putting things into a world: set-up, scrap spawns and robot spawns. These
// are the only rules that draw from the world's generator, and the order of
// their draws decides every placement.
#include <cmath>

#include "sim/sim.h"

namespace {

constexpr float SCRAP_SPREAD = 0.85f;   // share of the radius new scrap may use
constexpr int SPAWN_CANDIDATES = 8;     // spots tried per robot spawn
constexpr float SPAWN_MIN_SHARE = 0.3f; // spots lie 0.3..0.7 of the radius out
constexpr float SPAWN_SHARE_RANGE = 0.4f;
constexpr float NO_NEIGHBOUR_SCORE = 1e9f; // score of a spot with nobody else alive
constexpr float SPAWN_COOLDOWN = 0.5f;     // s before a respawned robot may charge
constexpr float AIM_EPSILON = 0.001f;      // keeps the aim finite at the centre

float nearest_other_sq(const World &world, int slot, float cx, float cy)
{
    float best = NO_NEIGHBOUR_SCORE;
    for (int j = 0; j < MAX_PLAYERS; ++j) {
        const PlayerState &other = world.players[j];
        if (j == slot || !other.present || !other.alive) {
            continue;
        }
        const float dx = other.x - cx;
        const float dy = other.y - cy;
        const float d2 = dx * dx + dy * dy;
        if (d2 < best) {
            best = d2;
        }
    }
    return best;
}

} // namespace

void world_init(World &world, uint32_t seed)
{
    world = World{};
    world.arena_radius = ARENA_START_RADIUS;
    world.rng = seed != 0 ? seed : DEFAULT_SEED;
    for (int i = 0; i < START_SCRAP; ++i) {
        spawn_scrap(world);
    }
}

void spawn_scrap(World &world)
{
    ScrapItem *slot = nullptr;
    for (ScrapItem &item : world.items) {
        if (item.state == SCRAP_NONE) {
            slot = &item;
            break;
        }
    }
    if (slot == nullptr) {
        return; // table full: no draw either
    }
    const float angle = draw_angle(world);
    const float u = draw_unit(world);
    // sqrt(u) spreads the scrap evenly over the area of the disc.
    const float r = (std::sqrt(u) * world.arena_radius) * SCRAP_SPREAD;
    *slot = ScrapItem{SCRAP_FREE, NO_PLAYER, std::cos(angle) * r, std::sin(angle) * r, 0.0f, 0.0f, 0.0f};
}

void spawn_player(World &world, int slot)
{
    float best = -1.0f;
    float bx = 0.0f;
    float by = 0.0f;
    // Always 8 candidates, 16 draws, whatever they score.
    for (int c = 0; c < SPAWN_CANDIDATES; ++c) {
        const float angle = draw_angle(world);
        const float u = draw_unit(world);
        const float r = (u * SPAWN_SHARE_RANGE + SPAWN_MIN_SHARE) * world.arena_radius;
        const float cx = std::cos(angle) * r;
        const float cy = std::sin(angle) * r;
        const float score = nearest_other_sq(world, slot, cx, cy);
        if (score > best) {
            best = score;
            bx = cx;
            by = cy;
        }
    }

    PlayerState &robot = world.players[slot];
    robot.alive = 1;
    robot.x = bx;
    robot.y = by;
    robot.vx = 0.0f;
    robot.vy = 0.0f;
    robot.blast_power = 0.0f;
    robot.charging = 0;
    robot.scrap_held = 0;
    robot.charge_time = 0.0f;
    robot.cooldown = SPAWN_COOLDOWN;
    robot.stun = 0.0f;
    robot.last_hitter = NO_PLAYER;
    const float len = std::sqrt(bx * bx + by * by) + AIM_EPSILON;
    robot.aim_x = -bx / len;
    robot.aim_y = -by / len;
}
