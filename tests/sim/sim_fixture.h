// Small builders shared by the simulation tests.
#pragma once

#include <cmath>
#include <cstring>

#include "sim/sim.h"

namespace simtest {

// No stick, no buttons, tick field zero.
constexpr InputRecord IDLE{0, 0, 0, 0};

// Stick values are cast to int8 without clamping, so callers must pass values in [-128, 127]. The
// tick field stays zero.
inline InputRecord input(int move_x, int move_y, bool magnet)
{
    return InputRecord{0, static_cast<int8_t>(move_x), static_cast<int8_t>(move_y),
                       static_cast<uint8_t>(magnet ? BUTTON_MAGNET : 0)};
}

// A live robot at rest, ready to charge.
inline PlayerState robot_at(float x, float y)
{
    // Value-initialised, so every field not set below is zero.
    PlayerState p{};
    p.present = 1;
    p.alive = 1;
    p.x = x;
    p.y = y;
    p.aim_x = 1.0f;
    // Zero is a valid slot, so "no last hitter" must be set explicitly.
    p.last_hitter = NO_PLAYER;
    return p;
}

// A world in play with no scrap and no robots; the spawn timer is parked
// far away so no scrap appears unless a test asks for it.
inline World empty_world(float round_time = 10.0f)
{
    World w{};
    // The radius comes from the round time, so the arena matches the clock the world reports.
    w.arena_radius = arena_radius_for_time(round_time);
    w.round_time = round_time;
    w.rng = DEFAULT_SEED;
    w.spawn_timer = 1000.0f;
    return w;
}

inline ScrapItem item_at(uint8_t state, uint8_t owner, float x, float y, float vx = 0.0f, float vy = 0.0f)
{
    return ScrapItem{state, owner, x, y, vx, vy, 0.0f};
}

// Every slot, present or not, receives the same input.
inline void step_all(World &w, const InputRecord &in, EventList *events = nullptr)
{
    InputRecord inputs[MAX_PLAYERS];
    for (InputRecord &r : inputs) {
        r = in;
    }
    world_step(w, inputs, events);
}

// Bitwise equality field by field (padding bytes are not compared).
inline bool same_float(float a, float b)
{
    // Bitwise comparison tells +0 from -0 and treats identical NaN bit patterns as equal, unlike
    // ==, which keeps the determinism checks exact.
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

inline bool same_player(const PlayerState &a, const PlayerState &b)
{
    return a.present == b.present && a.alive == b.alive && a.spare_flag == b.spare_flag && a.charging == b.charging &&
           a.super_magnet == b.super_magnet && a.slot == b.slot && a.scrap_held == b.scrap_held &&
           same_float(a.x, b.x) && same_float(a.y, b.y) && same_float(a.vx, b.vx) && same_float(a.vy, b.vy) &&
           same_float(a.aim_x, b.aim_x) && same_float(a.aim_y, b.aim_y) && same_float(a.charge_time, b.charge_time) &&
           same_float(a.cooldown, b.cooldown) && same_float(a.stun, b.stun) &&
           same_float(a.respawn_timer, b.respawn_timer) && same_float(a.blast_power, b.blast_power) &&
           a.score == b.score && a.last_hitter == b.last_hitter && same_float(a.last_hit_time, b.last_hit_time) &&
           a.ring_outs == b.ring_outs && a.self_outs == b.self_outs && a.hits == b.hits && a.overheats == b.overheats;
}

inline bool same_item(const ScrapItem &a, const ScrapItem &b)
{
    return a.state == b.state && a.owner == b.owner && same_float(a.x, b.x) && same_float(a.y, b.y) &&
           same_float(a.vx, b.vx) && same_float(a.vy, b.vy) && same_float(a.age, b.age);
}

// Compares the tick, clocks and rng first, then every player and item slot, including absent
// players and empty items.
inline bool same_world(const World &a, const World &b)
{
    if (a.tick != b.tick || !same_float(a.round_time, b.round_time) || !same_float(a.arena_radius, b.arena_radius) ||
        !same_float(a.spawn_timer, b.spawn_timer) || a.rng != b.rng) {
        return false;
    }
    for (int i = 0; i < MAX_PLAYERS; ++i) {
        if (!same_player(a.players[i], b.players[i])) {
            return false;
        }
    }
    for (int i = 0; i < MAX_SCRAP; ++i) {
        if (!same_item(a.items[i], b.items[i])) {
            return false;
        }
    }
    return true;
}

inline float length(float x, float y)
{
    return std::sqrt(x * x + y * y);
}

// Counts the events of one kind among the first count entries of the list.
inline int count_kind(const EventList &list, uint8_t kind)
{
    int n = 0;
    for (int i = 0; i < list.count; ++i) {
        n += list.events[i].kind == kind ? 1 : 0;
    }
    return n;
}

} // namespace simtest
