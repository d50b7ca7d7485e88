// Scrap motion: held items orbit their owner, free items are drawn in and
// caught by magnets, flying items strike robots; items that leave the disc
// vanish, and new scrap trickles in while too little lies free.
#include <cmath>

#include "sim/sim.h"

namespace {

constexpr float ORBIT_SPEED = 4.0f; // rad/s of a held ring
constexpr float TWO_PI = 6.2831855f;
constexpr float ORBIT_CATCH_UP = 0.5f;            // share of the gap closed per tick
constexpr float LATCH_DISTANCE = 1.19f;           // a magnet catches free scrap inside this
constexpr float MIN_ITEM_DISTANCE = 0.001f;       // an item on a robot's centre has no direction
constexpr float SCRAP_PULL = 34.0f;               // units/s^2 scale of a magnet on scrap
constexpr float SCRAP_PULL_EDGE = 1.2f;           // pull stays 34 * 0.2 at the edge of the reach
constexpr float FREE_FRICTION = 3.5f;             // per second
constexpr float FLYING_FRICTION = 0.8f;           // per second
constexpr float OWNER_SAFE_AGE = 0.4f;            // s a launched item passes through its owner
constexpr float STRIKE_DISTANCE_SQ = 0.70560008f; // 0.84 units, squared
constexpr float STRIKE_FORCE = 7.5f;              // units/s
constexpr float STRIKE_BOUNCE = -0.2f;            // bounces back at a fifth of its speed
constexpr float DIRECTION_EPSILON = 0.001f;
constexpr float MIN_FLYING_SPEED_SQ = 16.0f; // slower than 4 units/s it lies free
constexpr int SPAWN_BELOW_FREE = 22;         // spawn timer runs while fewer lie free
constexpr float SCRAP_SPAWN_INTERVAL = 0.5f; // s

void orbit_owner(World &world, int index)
{
    ScrapItem &item = world.items[index];
    int n = 0;
    int k = 0;
    for (int i = 0; i < MAX_SCRAP; ++i) {
        const ScrapItem &other = world.items[i];
        if (other.state == SCRAP_HELD && other.owner == item.owner) {
            ++n;
            if (i < index) {
                ++k;
            }
        }
    }
    const PlayerState &owner = world.players[item.owner];
    const float angle = (static_cast<float>(world.tick) * TICK_DT) * ORBIT_SPEED +
                        (static_cast<float>(k) * TWO_PI) / static_cast<float>(n);
    const float tx = owner.x + HOLD_RADIUS * std::cos(angle);
    const float ty = owner.y + HOLD_RADIUS * std::sin(angle);
    item.vx = ((tx - item.x) / TICK_DT) * ORBIT_CATCH_UP;
    item.vy = ((ty - item.y) / TICK_DT) * ORBIT_CATCH_UP;
    item.x += item.vx * TICK_DT;
    item.y += item.vy * TICK_DT;
}

// Returns true when a magnet caught the item.
bool attract_free_item(World &world, int index, EventList *events)
{
    ScrapItem &item = world.items[index];
    for (int j = 0; j < MAX_PLAYERS; ++j) {
        PlayerState &robot = world.players[j];
        if (!is_live(robot) || !robot.charging) {
            continue;
        }
        const float reach = magnet_radius(robot);
        const float dx = robot.x - item.x;
        const float dy = robot.y - item.y;
        const float d = distance_in_reach(dx, dy, reach, MIN_ITEM_DISTANCE);
        if (d < 0.0f) {
            continue;
        }
        if (d < LATCH_DISTANCE && robot.scrap_held < MAX_HELD_SCRAP) {
            item.state = SCRAP_HELD;
            item.owner = static_cast<uint8_t>(j);
            robot.scrap_held += 1;
            emit_event(events, EVENT_LATCH, static_cast<uint8_t>(j), 0, item.x, item.y);
            return true;
        }
        const float pull = SCRAP_PULL_EDGE - d / reach;
        item.vx += (((dx / d) * SCRAP_PULL) * pull) * TICK_DT;
        item.vy += (((dy / d) * SCRAP_PULL) * pull) * TICK_DT;
    }
    return false;
}

void strike_robots(World &world, ScrapItem &item, EventList *events)
{
    for (int j = 0; j < MAX_PLAYERS; ++j) {
        const PlayerState &robot = world.players[j];
        if (!is_live(robot)) {
            continue;
        }
        const bool is_owner = j == item.owner;
        if (is_owner && item.age < OWNER_SAFE_AGE) {
            continue;
        }
        const float dx = robot.x - item.x;
        const float dy = robot.y - item.y;
        if (!(dx * dx + dy * dy <= STRIKE_DISTANCE_SQ)) {
            continue;
        }
        if (!is_owner) {
            const float speed = std::sqrt(item.vx * item.vx + item.vy * item.vy) + DIRECTION_EPSILON;
            knock_player(world, item.owner, j, item.vx / speed, item.vy / speed, STRIKE_FORCE, events);
        }
        item.state = SCRAP_FREE;
        item.vx *= STRIKE_BOUNCE;
        item.vy *= STRIKE_BOUNCE;
        return;
    }
}

void apply_friction(ScrapItem &item, float friction)
{
    item.vx -= (item.vx * friction) * TICK_DT;
    item.vy -= (item.vy * friction) * TICK_DT;
}

void move_and_cull(const World &world, ScrapItem &item)
{
    item.x += item.vx * TICK_DT;
    item.y += item.vy * TICK_DT;
    if (std::sqrt(item.x * item.x + item.y * item.y) > world.arena_radius + SCRAP_CULL_MARGIN) {
        item.state = SCRAP_NONE;
    }
}

} // namespace

void update_scrap(World &world, EventList *events)
{
    int free_count = 0; // free when their own update began
    for (int i = 0; i < MAX_SCRAP; ++i) {
        ScrapItem &item = world.items[i];
        if (item.state == SCRAP_NONE) {
            continue;
        }
        item.age += TICK_DT;
        switch (item.state) {
        case SCRAP_HELD:
            orbit_owner(world, i);
            break;
        case SCRAP_FREE:
            ++free_count;
            if (!attract_free_item(world, i, events)) {
                apply_friction(item, FREE_FRICTION);
                move_and_cull(world, item);
            }
            break;
        case SCRAP_FLYING:
            strike_robots(world, item, events);
            apply_friction(item, FLYING_FRICTION);
            if (item.vx * item.vx + item.vy * item.vy < MIN_FLYING_SPEED_SQ) {
                item.state = SCRAP_FREE;
            }
            move_and_cull(world, item);
            break;
        default:
            break;
        }
    }

    if (free_count < SPAWN_BELOW_FREE) {
        world.spawn_timer -= TICK_DT;
        if (world.spawn_timer <= 0.0f) {
            spawn_scrap(world);
            world.spawn_timer = SCRAP_SPAWN_INTERVAL;
        }
    }
}
