// What robots do to each other: contacts that pass hit credit, knocks that
// record it, and letting go of held scrap.
#include <cmath>

#include "sim/sim.h"

namespace {

constexpr float CONTACT_DISTANCE_SQ = 1.44f;        // CONTACT_DISTANCE squared, as a float
constexpr float COINCIDENT_DISTANCE_SQ = 0.000001f; // centres on top of each other: no normal
constexpr float RESTITUTION_PLUS_ONE = 1.9f;        // equal masses, restitution 0.9
constexpr float HARD_CONTACT_SPEED = 4.0f;          // closing speed above which credit passes
constexpr float KNOCK_STUN = 0.35f;                 // s, least stun a knock leaves
constexpr float RELEASE_SPEED = 4.0f;               // released scrap flies outwards at this
constexpr float RELEASE_CARRY = 0.5f;               // share of the robot's velocity it keeps
constexpr float DISTANCE_EPSILON = 0.001f;          // keeps the direction finite

// A hard contact hands the striker's recent credit to the struck robot, so
// a chain of robots knocked into each other still scores for the first blaster.
void pass_credit(const World &world, const PlayerState &striker, PlayerState &struck, int struck_slot)
{
    if (striker.last_hitter == NO_PLAYER) {
        return;
    }
    if (!(world.round_time - striker.last_hit_time < CREDIT_SECONDS)) {
        return;
    }
    if (striker.last_hitter == struck_slot) {
        return;
    }
    struck.last_hitter = striker.last_hitter;
    struck.last_hit_time = world.round_time;
}

} // namespace

void collide_players(World &world, int i, int j)
{
    PlayerState &a = world.players[i];
    PlayerState &b = world.players[j];
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float d2 = dx * dx + dy * dy;
    if (d2 >= CONTACT_DISTANCE_SQ || d2 < COINCIDENT_DISTANCE_SQ) {
        return;
    }
    const float d = std::sqrt(d2);
    const float nx = dx / d;
    const float ny = dy / d;

    const float overlap = CONTACT_DISTANCE - d;
    a.x -= (nx * overlap) * 0.5f;
    a.y -= (ny * overlap) * 0.5f;
    b.x += (nx * overlap) * 0.5f;
    b.y += (ny * overlap) * 0.5f;

    const float va = a.vx * nx + a.vy * ny;
    const float vb = b.vx * nx + b.vy * ny;
    if (va - vb <= 0.0f) {
        return; // moving apart: separation only
    }
    const float impulse = ((va - vb) * RESTITUTION_PLUS_ONE) * 0.5f;
    a.vx -= nx * impulse;
    a.vy -= ny * impulse;
    b.vx += nx * impulse;
    b.vy += ny * impulse;

    if (va > vb + HARD_CONTACT_SPEED) {
        // Equal approach speeds make B the striker.
        if (va > -vb) {
            pass_credit(world, a, b, j);
        } else {
            pass_credit(world, b, a, i);
        }
    }
}

void release_scrap(World &world, int slot)
{
    PlayerState &robot = world.players[slot];
    for (ScrapItem &item : world.items) {
        if (item.state != SCRAP_HELD || item.owner != slot) {
            continue;
        }
        const float dx = item.x - robot.x;
        const float dy = item.y - robot.y;
        const float d = std::sqrt(dx * dx + dy * dy) + DISTANCE_EPSILON;
        item.state = SCRAP_FREE;
        item.vx = (dx / d) * RELEASE_SPEED + robot.vx * RELEASE_CARRY;
        item.vy = (dy / d) * RELEASE_SPEED + robot.vy * RELEASE_CARRY;
    }
    robot.scrap_held = 0;
}

void knock_player(World &world, int attacker, int victim, float dx, float dy, float force, EventList *events)
{
    PlayerState &v = world.players[victim];
    v.vx += dx * force;
    v.vy += dy * force;
    if (v.stun < KNOCK_STUN) {
        v.stun = KNOCK_STUN;
    }
    v.last_hitter = static_cast<uint8_t>(attacker);
    v.last_hit_time = world.round_time;
    if (v.charging) {
        // The charge is lost outright: no blast, no recoil.
        v.charging = 0;
        v.charge_time = 0.0f;
    }
    world.players[attacker].hits += 1;
    emit_event(events, EVENT_HIT, static_cast<uint8_t>(attacker), static_cast<uint8_t>(victim), v.x, v.y);
}
