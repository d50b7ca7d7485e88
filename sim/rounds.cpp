/*
 * Holds the round rules that world_step calls in a fixed order: start_round when round time first
 * reaches zero, apply_catch_up before robots move, find_round_leader and then resolve_ring_outs
 * after contacts, and end_round once the round length is reached. Scores live in each robot's
 * score and its four award counters. ring_out either pays the credited knocker or charges the
 * fallen robot itself. end_round sets the clock back into the countdown, so the next start_round
 * runs when round time crosses zero again.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/round_rules.h"
#include "sim/sim.h"

namespace {

constexpr int CATCH_UP_SPREAD = 5;      // points between top and bottom that trigger it
constexpr int CATCH_UP_MIN_PLAYERS = 3; // with two players the trailing one gets no help
constexpr int RING_OUT_POINTS = 3;
constexpr int BOUNTY_POINTS = 5;
constexpr int OVERDRIVE_FACTOR = 2; // ring-outs and bounties score double late
constexpr int BOUNTY_MIN_SCORE = 3; // a leader worth less pays no bounty

// Any category past the first three, even an out-of-range one, reads overheats.
uint8_t award_counter(const PlayerState &robot, int category)
{
    switch (category) {
    case AWARD_RING_OUTS:
        return robot.ring_outs;
    case AWARD_HITS:
        return robot.hits;
    case AWARD_SELF_OUTS:
        return robot.self_outs;
    default:
        return robot.overheats;
    }
}

// Credit needs a hitter, a knock younger than CREDIT_SECONDS and a hitter still present; a knock
// at 10.0 s credits a fall at 13.4 s but not one at 13.5 s.
bool fall_is_credited(const World &world, const PlayerState &robot)
{
    if (robot.last_hitter == NO_PLAYER) {
        return false;
    }
    if (!(world.round_time - robot.last_hit_time < CREDIT_SECONDS)) {
        return false;
    }
    // The range check comes first, so the table is never indexed with an out-of-range hitter.
    return robot.last_hitter < MAX_PLAYERS && world.players[robot.last_hitter].present;
}

void add_score(PlayerState &robot, int points)
{
    robot.score = static_cast<int16_t>(robot.score + points);
}

// points and bounty arrive already doubled in overdrive.
void ring_out(World &world, int slot, uint8_t leader, int points, int bounty, EventList *events)
{
    PlayerState &robot = world.players[slot];
    uint8_t knocker = NO_PLAYER;
    if (fall_is_credited(world, robot)) {
        knocker = robot.last_hitter;
        int gain = points;
        // Only a leader worth at least 3 pays the bounty; in overdrive, knocking out a leader on 4
        // earns 10 instead of 6.
        if (slot == leader && robot.score >= BOUNTY_MIN_SCORE) {
            gain = bounty; // replaces the ordinary points
            emit_event(events, EVENT_BOUNTY, static_cast<uint8_t>(slot), knocker, robot.x, robot.y);
        }
        PlayerState &scorer = world.players[knocker];
        add_score(scorer, gain);
        scorer.ring_outs += 1;
    } else {
        // An uncredited fall costs one point, but a score of 0 stays at 0.
        if (robot.score > 0) {
            add_score(robot, -1);
        }
        robot.self_outs += 1;
    }
    release_scrap(world, slot);
    robot.alive = 0;
    robot.charging = 0;
    robot.respawn_timer = RESPAWN_SECONDS;
    // knocker stays NO_PLAYER for an uncredited fall.
    emit_event(events, EVENT_RING_OUT, static_cast<uint8_t>(slot), knocker, robot.x, robot.y);
}

} // namespace

void start_round(World &world, EventList *events)
{
    world.arena_radius = ARENA_START_RADIUS;
    for (ScrapItem &item : world.items) {
        item.state = SCRAP_NONE;
    }
    for (int i = 0; i < START_SCRAP; ++i) {
        spawn_scrap(world);
    }
    for (PlayerState &robot : world.players) {
        if (!robot.present) {
            continue;
        }
        robot.ring_outs = 0;
        robot.self_outs = 0;
        robot.hits = 0;
        robot.overheats = 0;
        robot.score = 0;
        // Clearing alive hides robots not yet placed from the spawn distance check, so each spot
        // is measured only against robots placed earlier this round.
        robot.alive = 0;
    }
    // One by one, so each spot keeps away from the robots placed before it.
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        if (world.players[slot].present) {
            spawn_player(world, slot);
        }
    }
    emit_event(events, EVENT_ROUND_START, 0, 0, 0.0f, 0.0f);
}

void apply_catch_up(World &world)
{
    int present = 0;
    int highest = std::numeric_limits<int>::min();
    int lowest = std::numeric_limits<int>::max();
    for (const PlayerState &robot : world.players) {
        if (robot.present) {
            ++present;
            highest = std::max<int>(highest, robot.score);
            lowest = std::min<int>(lowest, robot.score);
        }
    }
    // Scores 8, 5 and 3 among three present robots give a spread of 5, so the robot on 3 gets the
    // super magnet; every robot tied at the lowest score gets it.
    const bool active = present >= CATCH_UP_MIN_PLAYERS && highest - lowest >= CATCH_UP_SPREAD;
    for (PlayerState &robot : world.players) {
        // Absent robots and every robot while inactive are cleared, so the bonus never outlives
        // the spread.
        robot.super_magnet = (active && robot.present && robot.score == lowest) ? 1 : 0;
    }
}

uint8_t find_round_leader(const World &world)
{
    int best = std::numeric_limits<int>::min();
    int holders = 0;
    uint8_t leader = NO_PLAYER;
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        const PlayerState &robot = world.players[slot];
        if (!robot.present) {
            continue;
        }
        if (robot.score > best) {
            best = robot.score;
            holders = 1;
            leader = static_cast<uint8_t>(slot);
        } else if (robot.score == best) {
            ++holders;
        }
    }
    // Scores 4, 4, 2 give two holders and no leader; if everyone is on 0, there is no leader
    // either.
    return (holders == 1 && best > 0) ? leader : NO_PLAYER;
}

void resolve_ring_outs(World &world, uint8_t leader, EventList *events)
{
    // Overdrive starts at exactly 75 s: 6 points a ring-out and 10 for a bounty.
    const bool overdrive = !(world.round_time < OVERDRIVE_SECONDS);
    const int points = overdrive ? RING_OUT_POINTS * OVERDRIVE_FACTOR : RING_OUT_POINTS;
    const int bounty = overdrive ? BOUNTY_POINTS * OVERDRIVE_FACTOR : BOUNTY_POINTS;
    // At radius 12 a robot falls once its centre is more than 12.18 from the middle.
    const float limit = world.arena_radius + RING_OUT_MARGIN;
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        const PlayerState &robot = world.players[slot];
        if (!robot.present || !robot.alive) {
            continue;
        }
        if (std::sqrt(robot.x * robot.x + robot.y * robot.y) > limit) {
            ring_out(world, slot, leader, points, bounty, events);
        }
    }
}

// Highest value first, the lowest slot among equals; NO_PLAYER when no
// present slot has a value above `floor`.
template <typename Value>
uint8_t best_present_slot(const World &world, Value value, int floor)
{
    // The strict comparison keeps the first slot among equals.
    uint8_t best_slot = NO_PLAYER;
    int best = floor;
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        const PlayerState &robot = world.players[slot];
        if (robot.present && value(robot) > best) {
            best = value(robot);
            best_slot = static_cast<uint8_t>(slot);
        }
    }
    return best_slot;
}

void end_round(World &world, EventList *events)
{
    // With the minimum int as floor, any present robot can win; NO_PLAYER only when nobody is
    // present.
    const uint8_t winner = best_present_slot(
        world, [](const PlayerState &r) { return static_cast<int>(r.score); }, std::numeric_limits<int>::min());
    emit_event(events, EVENT_ROUND_OVER, winner, 0, 0.0f, 0.0f);

    for (int category = 0; category < AWARD_CATEGORY_COUNT; ++category) {
        const uint8_t slot = best_present_slot(
            world, [category](const PlayerState &r) { return static_cast<int>(award_counter(r, category)); }, 0);
        if (slot != NO_PLAYER) {
            // The counter travels in the event's x field as a float.
            const float count = static_cast<float>(award_counter(world.players[slot], category));
            emit_event(events, EVENT_AWARD, slot, static_cast<uint8_t>(category), count, 0.0f);
        }
    }

    // The clock restarts at -7 s, so the next tick runs the countdown.
    world.round_time = -COUNTDOWN_SECONDS;
    world.arena_radius = ARENA_START_RADIUS;
    // Every slot is cleared, present or not.
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        release_scrap(world, slot);
        world.players[slot].charging = 0;
    }
}
