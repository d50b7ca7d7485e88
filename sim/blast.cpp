// A robot's blast: knocks the robots around it, launches its held scrap in
// a fan along its aim and pushes nearby free scrap away.
#include <cmath>

#include "sim/sim.h"

namespace {

constexpr float MIN_DISTANCE = 0.001f;     // a robot or item on the centre has no direction
constexpr float KNOCK_FORCE = 15.0f;       // units/s at full power next to the blaster
constexpr float KNOCK_FALLOFF = 0.6f;      // force share lost at the edge of the blast
constexpr float FAN_STEP = 0.22f;          // rad between launched items
constexpr float LAUNCH_SPEED = 19.0f;      // units/s at full power
constexpr float LAUNCH_POWER_SHARE = 0.4f; // speed = 19 * (0.4 p + 0.6)
constexpr float LAUNCH_BASE_SHARE = 0.6f;
constexpr float LAUNCH_CARRY = 0.3f;     // share of the blaster's velocity
constexpr float FREE_PUSH = 12.0f;       // units/s at full power on free scrap
constexpr float STRENGTH_SCALE = 255.0f; // blast power to the event's byte

int count_held(const World &world, int slot)
{
    int n = 0;
    for (const ScrapItem &item : world.items) {
        if (item.state == SCRAP_HELD && item.owner == slot) {
            ++n;
        }
    }
    return n;
}

void knock_robots(World &world, int slot, float power, EventList *events)
{
    const PlayerState &s = world.players[slot];
    for (int j = 0; j < MAX_PLAYERS; ++j) {
        const PlayerState &other = world.players[j];
        if (j == slot || !other.present || !other.alive) {
            continue;
        }
        const float dx = other.x - s.x;
        const float dy = other.y - s.y;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d < MIN_DISTANCE || d > BLAST_RADIUS) {
            continue;
        }
        const float force = (1.0f - (KNOCK_FALLOFF * d) / BLAST_RADIUS) * (KNOCK_FORCE * power);
        knock_player(world, slot, j, dx / d, dy / d, force, events);
    }
}

void launch_item(ScrapItem &item, const PlayerState &s, float theta, float power)
{
    item.state = SCRAP_FLYING;
    const float c = std::cos(theta);
    const float sn = std::sin(theta);
    item.x = c * HOLD_RADIUS + s.x;
    item.y = HOLD_RADIUS * sn + s.y;
    const float speed = LAUNCH_SPEED * (LAUNCH_POWER_SHARE * power + LAUNCH_BASE_SHARE);
    item.vx = c * speed + s.vx * LAUNCH_CARRY;
    item.vy = s.vy * LAUNCH_CARRY + sn * speed;
    item.age = 0.0f;
}

void push_free_item(ScrapItem &item, const PlayerState &s, float power)
{
    const float dx = item.x - s.x;
    const float dy = item.y - s.y;
    const float d = std::sqrt(dx * dx + dy * dy);
    if (d < MIN_DISTANCE || d > BLAST_RADIUS) {
        return;
    }
    const float g = (1.0f - d / BLAST_RADIUS) * (FREE_PUSH * power);
    item.vx += (dx / d) * g;
    item.vy += (dy / d) * g;
}

} // namespace

void perform_blast(World &world, int slot, EventList *events)
{
    PlayerState &s = world.players[slot];
    const float power = s.blast_power;
    emit_event(events, EVENT_BLAST, static_cast<uint8_t>(slot),
               static_cast<uint8_t>(static_cast<int>(STRENGTH_SCALE * power)), s.x, s.y);

    knock_robots(world, slot, power, events);

    const int held = count_held(world, slot);
    const float aim_angle = std::atan2(s.aim_y, s.aim_x);
    int launched = 0;
    for (ScrapItem &item : world.items) {
        if (item.state == SCRAP_HELD && item.owner == slot) {
            const float theta =
                (static_cast<float>(launched) - static_cast<float>(held - 1) * 0.5f) * FAN_STEP + aim_angle;
            launch_item(item, s, theta, power);
            ++launched;
        } else if (item.state == SCRAP_FREE) {
            push_free_item(item, s, power);
        }
    }
    s.scrap_held = 0;
}
