// One authoritative tick of a match: the round clock, every robot's step
// and blast, magnets and scrap, contacts, falls and the round's end.
#include <cmath>

#include "sim/round_rules.h"
#include "sim/sim.h"

namespace {

constexpr float COUNTDOWN_RIM_MARGIN = 0.6f; // robots are held this far inside the rim before play
constexpr float OVERHEAT_STUN = 1.0f;        // only an overheat stuns longer than this

void count_down_respawn(World &world, int slot)
{
    PlayerState &robot = world.players[slot];
    robot.respawn_timer -= TICK_DT;
    if (robot.respawn_timer <= 0.0f) {
        spawn_player(world, slot);
    }
}

// Steps the robot; returns true when it released a blast (already carried out).
bool step_robot(World &world, int slot, const InputRecord &input, EventList *events)
{
    PlayerState &robot = world.players[slot];
    robot.blast_power = 0.0f;
    player_step(robot, input);
    if (robot.blast_power > 0.0f) {
        perform_blast(world, slot, events);
        return true;
    }
    return false;
}

void hold_inside_rim(World &world, PlayerState &robot)
{
    const float limit = world.arena_radius - COUNTDOWN_RIM_MARGIN;
    const float d = std::sqrt(robot.x * robot.x + robot.y * robot.y);
    if (d > limit) {
        const float scale = limit / d;
        robot.x *= scale;
        robot.y *= scale;
    }
}

void collide_all(World &world)
{
    for (int i = 0; i < MAX_PLAYERS; ++i) {
        if (!is_live(world.players[i])) {
            continue;
        }
        for (int j = i + 1; j < MAX_PLAYERS; ++j) {
            if (is_live(world.players[j])) {
                collide_players(world, i, j);
            }
        }
    }
}

void countdown_tick(World &world, const InputRecord inputs[MAX_PLAYERS], EventList *events)
{
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        PlayerState &robot = world.players[slot];
        if (!robot.present) {
            continue;
        }
        if (!robot.alive) {
            count_down_respawn(world, slot);
            continue;
        }
        step_robot(world, slot, inputs[slot], events);
        hold_inside_rim(world, robot);
    }
    collide_all(world);
}

void step_robots(World &world, const InputRecord inputs[MAX_PLAYERS], EventList *events)
{
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        PlayerState &robot = world.players[slot];
        if (!robot.present) {
            continue;
        }
        if (!robot.alive) {
            count_down_respawn(world, slot); // a respawned robot waits for the next tick to move
            continue;
        }
        const float stun_before = robot.stun;
        const bool blasted = step_robot(world, slot, inputs[slot], events);
        // Scrap stays latched only while the magnet is on.
        if (!blasted && !robot.charging && robot.scrap_held > 0) {
            release_scrap(world, slot);
        }
        // A knock stuns for at most 0.35 s, so a fresh stun above 1 s is an overheat.
        if (!(stun_before > 0.0f) && robot.stun > OVERHEAT_STUN) {
            robot.overheats += 1;
            emit_event(events, EVENT_OVERHEAT, static_cast<uint8_t>(slot), 0, robot.x, robot.y);
        }
    }
}

} // namespace

void world_step(World &world, const InputRecord inputs[MAX_PLAYERS], EventList *events)
{
    world.tick += 1;
    world.round_time += TICK_DT;
    const float previous_time = world.round_time - TICK_DT;

    if (world.round_time < 0.0f) {
        countdown_tick(world, inputs, events);
        return;
    }
    if (previous_time < 0.0f) {
        start_round(world, events);
    }
    if (previous_time < OVERDRIVE_SECONDS && world.round_time >= OVERDRIVE_SECONDS) {
        emit_event(events, EVENT_OVERDRIVE, 0, 0, 0.0f, 0.0f);
    }
    world.arena_radius = arena_radius_for_time(world.round_time);
    apply_catch_up(world);
    step_robots(world, inputs, events);
    pull_players(world);
    update_scrap(world, events);
    collide_all(world);
    const uint8_t leader = find_round_leader(world);
    resolve_ring_outs(world, leader, events);
    if (world.round_time >= ROUND_SECONDS) {
        end_round(world, events);
    }
}
