/*
 * Compares a decoded client snapshot with the host's World field by field: first the header, then
 * each player slot, then each scrap item. It returns a description of the first difference, or an
 * empty string when everything agrees. Positions and velocities may differ by half a hundredth
 * plus a little float slack. Each timer is first clamped into the range its byte field can carry,
 * then allowed half a byte step.
 */
#pragma once
// Does a decoded snapshot say what the host's world holds, within the fixed-point precision?
#include <cmath>
#include <cstdio>
#include <string>

#include "client/snapshot.h"
#include "client/wire_format.h"
#include "sim/world.h"

namespace host_test {

// Half a step of a hundredths field, plus float slack.
constexpr float HUNDREDTH_TOLERANCE = 0.005f + 1e-4f;
// Half a step of a byte timer, plus float slack.
constexpr float TIMER_TOLERANCE = CHARGE_TIME_RANGE / BYTE_FULL_SCALE / 2 + 1e-4f;

// An absolute, inclusive difference test.
inline bool near(float a, float b, float tolerance)
{
    return std::fabs(a - b) <= tolerance;
}

// A timer as its byte field can carry it.
inline float within(float seconds, float range)
{
    // Clamps a world timer into [0, range] before comparison; a cooldown of -0.1 is compared as 0.
    return std::fmin(std::fmax(seconds, 0.0f), range);
}

// Empty when the snapshot agrees with the world; otherwise what differs first.
inline std::string snapshot_mismatch(const Snapshot &s, const World &w)
{
    // snprintf truncates any message longer than this 160-byte buffer.
    char why[160];
    // The header fields must match exactly, yet the message reports only the ticks, even when
    // round_time or arena_radius is what differs.
    if (s.tick != w.tick || s.round_time != w.round_time || s.arena_radius != w.arena_radius) {
        std::snprintf(why, sizeof why, "header: tick %u/%u", s.tick, w.tick);
        return why;
    }
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        const PlayerState &p = w.players[slot];
        const PlayerState &d = s.players[slot];
        if (s.present[slot] != p.present) {
            std::snprintf(why, sizeof why, "tick %u slot %d: present %d, world %d", w.tick, slot, s.present[slot],
                          p.present);
            return why;
        }
        // For an absent slot only presence has to match; its other fields are not compared.
        if (!p.present)
            continue;
        // Flags, scrap_held and score must be equal. The other fields may differ within tolerance:
        // an x of 1.234 carried as 1.23 is off by 0.004, which is within 0.0051.
        const bool same = d.alive == p.alive && d.charging == p.charging && d.super_magnet == p.super_magnet &&
                          d.scrap_held == p.scrap_held && d.score == p.score && near(d.x, p.x, HUNDREDTH_TOLERANCE) &&
                          near(d.y, p.y, HUNDREDTH_TOLERANCE) && near(d.vx, p.vx, HUNDREDTH_TOLERANCE) &&
                          near(d.vy, p.vy, HUNDREDTH_TOLERANCE) &&
                          near(d.charge_time, within(p.charge_time, CHARGE_TIME_RANGE), TIMER_TOLERANCE) &&
                          near(d.cooldown, within(p.cooldown, COOLDOWN_RANGE), TIMER_TOLERANCE) &&
                          near(d.stun, within(p.stun, STUN_RANGE), TIMER_TOLERANCE);
        // Whichever field differed, the message shows only position and alive.
        if (!same) {
            std::snprintf(why, sizeof why,
                          "tick %u slot %d: decoded (%.3f, %.3f) alive %d, world (%.3f, %.3f) alive %d", w.tick, slot,
                          d.x, d.y, d.alive, p.x, p.y, p.alive);
            return why;
        }
    }
    for (int i = 0; i < MAX_SCRAP; ++i) {
        const ScrapItem &item = w.items[i];
        if (s.item_state[i] != item.state) {
            std::snprintf(why, sizeof why, "tick %u item %d: state %d, world %d", w.tick, i, s.item_state[i],
                          item.state);
            return why;
        }
        // Owner and position are checked only for items whose state is not SCRAP_NONE.
        if (item.state != SCRAP_NONE &&
            (s.item_owner[i] != item.owner || !near(s.item_x[i], item.x, HUNDREDTH_TOLERANCE) ||
             !near(s.item_y[i], item.y, HUNDREDTH_TOLERANCE))) {
            std::snprintf(why, sizeof why, "tick %u item %d: decoded (%.3f, %.3f), world (%.3f, %.3f)", w.tick, i,
                          s.item_x[i], s.item_y[i], item.x, item.y);
            return why;
        }
    }
    // Empty means agreement; callers compare the result with "".
    return {};
}

} // namespace host_test
