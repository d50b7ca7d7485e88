// A long scripted match: several rounds, 16 players with varied habits,
// joins and a leave. Every tick the world must stay finite and consistent,
// and every score and counter change must be explained by the tick's events.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/sim.h"
#include "sim_fixture.h"

namespace {

constexpr int MATCH_TICKS = 11600;    // three full rounds and countdowns, and then some
constexpr int LATE_JOIN_TICK = 400;   // slot 14 joins mid-round
constexpr int LATER_JOIN_TICK = 3000; // slot 15 joins during the first countdown
constexpr int LEAVE_TICK = 5000;      // slot 13 leaves
// Fixed seed given to world_init, so every run replays the same match.
constexpr uint32_t MATCH_SEED = 20240611u;

// Counters the test predicts from the tick's events alone, then compares field by field with every
// player slot of the stepped world.
struct Tally {
    int16_t score[MAX_PLAYERS];
    uint8_t ring_outs[MAX_PLAYERS];
    uint8_t self_outs[MAX_PLAYERS];
    uint8_t hits[MAX_PLAYERS];
    uint8_t overheats[MAX_PLAYERS];
};

// Copies all five counters of every slot, present or not, so a prediction starts from the pre-step
// values and only event-driven changes need working out.
Tally tally_of(const World &w)
{
    Tally t{};
    for (int i = 0; i < MAX_PLAYERS; ++i) {
        t.score[i] = w.players[i].score;
        t.ring_outs[i] = w.players[i].ring_outs;
        t.self_outs[i] = w.players[i].self_outs;
        t.hits[i] = w.players[i].hits;
        t.overheats[i] = w.players[i].overheats;
    }
    return t;
}

// Applies what the events of one tick say happened to the counters.
void apply_events(Tally &t, const World &before, float round_time, const EventList &events)
{
    // Overdrive holds once the round time reaches OVERDRIVE_SECONDS. The caller passes the time
    // the step advances to, so a ring-out on the tick that crosses the threshold already scores
    // the overdrive amount.
    const bool overdrive = !(round_time < OVERDRIVE_SECONDS);
    // A bounty raises the value of the next ring-out in this tick's list only. The flag is cleared
    // after any ring-out, credited or not, so one bounty is never counted twice.
    bool bounty_pending = false;
    for (int i = 0; i < events.count; ++i) {
        const GameEvent &e = events.events[i];
        switch (e.kind) {
        case EVENT_ROUND_START:
            // Only slots present in the pre-step world are zeroed. Absent slots keep whatever
            // counters they had.
            for (int s = 0; s < MAX_PLAYERS; ++s) {
                if (before.players[s].present) {
                    t.score[s] = 0;
                    t.ring_outs[s] = t.self_outs[s] = t.hits[s] = t.overheats[s] = 0;
                }
            }
            break;
        case EVENT_HIT:
            t.hits[e.a] += 1;
            break;
        case EVENT_OVERHEAT:
            t.overheats[e.a] += 1;
            break;
        case EVENT_BOUNTY:
            bounty_pending = true;
            break;
        // e.b names the credited pusher, and e.a names the fallen robot.
        case EVENT_RING_OUT:
            if (e.b != NO_PLAYER) {
                // Gain table: 3 normally, 5 after a bounty, 6 in overdrive, 10 for a bounty in
                // overdrive. For example, a BOUNTY then a RING_OUT with round_time past the
                // threshold adds 10 to score[e.b].
                const int gain = bounty_pending ? (overdrive ? 10 : 5) : (overdrive ? 6 : 3);
                t.score[e.b] = static_cast<int16_t>(t.score[e.b] + gain);
                t.ring_outs[e.b] += 1;
            } else {
                // An uncredited fall costs the fallen robot one point, but never takes its score
                // below zero. For example, 0 stays 0 while self_outs still goes up by one.
                if (t.score[e.a] > 0) {
                    t.score[e.a] -= 1;
                }
                t.self_outs[e.a] += 1;
            }
            bounty_pending = false;
            break;
        // Blasts, latches, round-over, overdrive, award and any other kinds are treated as leaving
        // these five counters unchanged.
        default:
            break;
        }
    }
}

// Per-slot habits, all deterministic.
struct Script {
    // One generator state per slot, so each random slot's sequence does not depend on how many
    // draws other slots made.
    uint32_t lcg[MAX_PLAYERS];

    // Advances the slot's linear congruential state, drops the low 8 bits and reduces the rest
    // modulo range. range must be positive.
    int next(int slot, int range)
    {
        lcg[slot] = lcg[slot] * 1664525u + 1013904223u;
        return static_cast<int>((lcg[slot] >> 8) % static_cast<uint32_t>(range));
    }

    // Clamps to the int8 stick range before the cast, so steering values like a distance times 60
    // saturate at -128 or 127 instead of wrapping.
    static int8_t axis(float v) { return static_cast<int8_t>(std::fmax(-128.0f, std::fmin(127.0f, v))); }

    // Chooses one of four behaviours by slot % 4 from the current world. The tick goes in the
    // record's first field, truncated to 16 bits.
    InputRecord for_slot(const World &w, int slot, int tick)
    {
        const PlayerState &me = w.players[slot];
        InputRecord in{static_cast<uint16_t>(tick), 0, 0, 0};
        switch (slot % 4) {
        case 0: { // hunter: run at the nearest robot, charge 20-40 ticks, release
            // The sentinel distance 1e9 means no target. With no other present, live robot, bx and
            // by stay 0 and the hunter stands still.
            float bx = 0.0f, by = 0.0f, best = 1e9f;
            for (int j = 0; j < MAX_PLAYERS; ++j) {
                const PlayerState &o = w.players[j];
                const float d = simtest::length(o.x - me.x, o.y - me.y);
                if (j != slot && o.present && o.alive && d < best) {
                    best = d;
                    bx = o.x - me.x;
                    by = o.y - me.y;
                }
            }
            in.move_x = axis(bx * 60.0f);
            in.move_y = axis(by * 60.0f);
            // Slot 4 holds the magnet for 24 of every 60 ticks, phase-shifted by 28. Higher hunter
            // slots hold it longer: slot 8 for 28 ticks, slot 12 for 32.
            in.buttons = (tick + slot * 7) % 60 < 20 + slot ? BUTTON_MAGNET : 0;
            break;
        }
        case 1: { // circler with taps
            // The target direction turns 0.05 rad per tick with a per-slot phase. Subtracting ten
            // times the position pulls the robot back towards the centre.
            const float a = static_cast<float>(tick) * 0.05f + static_cast<float>(slot);
            in.move_x = axis(std::cos(a) * 127.0f - me.x * 10.0f);
            in.move_y = axis(std::sin(a) * 127.0f - me.y * 10.0f);
            // A single-tick press whenever the tick's last digit equals the slot's: slot 13 taps
            // on ticks 3, 13, 23 and so on.
            in.buttons = tick % 10 == slot % 10 ? BUTTON_MAGNET : 0;
            break;
        }
        case 2: // holds the magnet until it overheats, drifts outwards now and then
            // For the first 50 of every 200 ticks the stick points away from the centre, scaled by
            // position, and for the rest back towards it.
            in.move_x = axis(tick % 200 < 50 ? me.x * 30.0f : -me.x * 20.0f);
            in.move_y = axis(tick % 200 < 50 ? me.y * 30.0f : -me.y * 20.0f);
            in.buttons = BUTTON_MAGNET;
            break;
        default: // random stick and button, with full-tilt extremes
            in.move_x = static_cast<int8_t>(next(slot, 256) - 128);
            in.move_y = static_cast<int8_t>(next(slot, 256) - 128);
            // One draw in four sets every button bit. Otherwise a second draw picks a buttons byte
            // of 0 or 1, so the number of draws per tick varies but stays deterministic.
            in.buttons = static_cast<uint8_t>(next(slot, 4) == 0 ? 0xFF : next(slot, 2));
            break;
        }
        return in;
    }
};

// Fatal assertions end only this helper. The test loop's HasFatalFailure check is what stops the
// match.
void expect_finite_world(const World &w, int tick)
{
    ASSERT_TRUE(std::isfinite(w.round_time) && std::isfinite(w.arena_radius) && std::isfinite(w.spawn_timer))
        << "tick " << tick;
    for (int i = 0; i < MAX_PLAYERS; ++i) {
        const PlayerState &p = w.players[i];
        const float fields[] = {p.x,           p.y,
                                p.vx,          p.vy,
                                p.aim_x,       p.aim_y,
                                p.charge_time, p.cooldown,
                                p.stun,        p.respawn_timer,
                                p.blast_power, p.last_hit_time};
        for (float f : fields) {
            ASSERT_TRUE(std::isfinite(f)) << "tick " << tick << " slot " << i;
        }
    }
    for (int i = 0; i < MAX_SCRAP; ++i) {
        const ScrapItem &it = w.items[i];
        ASSERT_TRUE(std::isfinite(it.x) && std::isfinite(it.y) && std::isfinite(it.vx) && std::isfinite(it.vy) &&
                    std::isfinite(it.age))
            << "tick " << tick << " item " << i;
    }
}

// Counts held items per owner, then requires each slot's scrap_held to match that count and stay
// within MAX_HELD_SCRAP.
void expect_consistent_scrap(const World &w, int tick)
{
    int held_by[MAX_PLAYERS] = {};
    for (int i = 0; i < MAX_SCRAP; ++i) {
        const ScrapItem &it = w.items[i];
        // Any state above SCRAP_FLYING fails. The check takes SCRAP_FLYING as the last valid
        // state.
        ASSERT_LE(it.state, SCRAP_FLYING) << "tick " << tick;
        if (it.state == SCRAP_HELD || it.state == SCRAP_FLYING) {
            // The owner range is asserted before owner indexes held_by or players, so a bad owner
            // aborts here instead of reading out of bounds.
            ASSERT_LT(it.owner, MAX_PLAYERS) << "tick " << tick << " item " << i;
        }
        if (it.state == SCRAP_HELD) {
            held_by[it.owner] += 1;
            ASSERT_TRUE(w.players[it.owner].present) << "tick " << tick;
        }
    }
    for (int s = 0; s < MAX_PLAYERS; ++s) {
        ASSERT_EQ(w.players[s].scrap_held, held_by[s]) << "tick " << tick << " slot " << s;
        ASSERT_LE(w.players[s].scrap_held, MAX_HELD_SCRAP);
        // A live robot must also be present.
        if (w.players[s].alive) {
            ASSERT_TRUE(w.players[s].present);
        }
    }
}

void expect_tally(const Tally &expected, const World &w, int tick)
{
    for (int s = 0; s < MAX_PLAYERS; ++s) {
        const PlayerState &p = w.players[s];
        ASSERT_EQ(p.score, expected.score[s]) << "tick " << tick << " slot " << s;
        ASSERT_EQ(p.ring_outs, expected.ring_outs[s]) << "tick " << tick << " slot " << s;
        ASSERT_EQ(p.self_outs, expected.self_outs[s]) << "tick " << tick << " slot " << s;
        ASSERT_EQ(p.hits, expected.hits[s]) << "tick " << tick << " slot " << s;
        ASSERT_EQ(p.overheats, expected.overheats[s]) << "tick " << tick << " slot " << s;
    }
}

TEST(ScriptedMatch, StaysConsistentOverSeveralRounds)
{
    World w{};
    world_init(w, MATCH_SEED);
    // Both worlds get the same joins, leave and inputs, and only w records events. Any mismatch
    // therefore means recording events changes state.
    World silent = w; // stepped without an event list: must not diverge
    // Slots 0 to 13 play from the start, and 14 and 15 join later.
    for (int s = 0; s < 14; ++s) {
        w.players[s].present = silent.players[s].present = 1;
    }
    Script script{};
    for (int s = 0; s < MAX_PLAYERS; ++s) {
        // Distinct starting states, so the random slots 3, 7, 11 and 15 do not move in step.
        script.lcg[s] = 1000u + static_cast<uint32_t>(s);
    }

    // Occurrences per event kind over the whole match, indexed by the kind value.
    int seen[11] = {};
    for (int tick = 1; tick <= MATCH_TICKS; ++tick) {
        if (tick == LATE_JOIN_TICK || tick == LATER_JOIN_TICK) {
            const int slot = tick == LATE_JOIN_TICK ? 14 : 15;
            w.players[slot].present = silent.players[slot].present = 1;
        }
        if (tick == LEAVE_TICK) {
            // The leave is applied to both worlds in the same way, so they stay comparable.
            for (World *world : {&w, &silent}) {
                release_scrap(*world, 13); // the host drops the leaver's scrap
                world->players[13].present = 0;
                world->players[13].alive = 0;
                world->players[13].charging = 0;
            }
        }

        InputRecord inputs[MAX_PLAYERS];
        for (int s = 0; s < MAX_PLAYERS; ++s) {
            // Inputs are built from w only. silent receives the same array, which is meaningful
            // because the per-tick comparison keeps the two worlds bitwise equal.
            inputs[s] = script.for_slot(w, s, tick);
        }
        // The copy and the tally must be taken before world_step, because apply_events reads the
        // pre-step presence flags and counters.
        const World before = w;
        Tally expected = tally_of(w);
        EventList events{};
        world_step(w, inputs, &events);
        world_step(silent, inputs, nullptr);

        ASSERT_LT(events.count, MAX_EVENTS) << "tick " << tick << ": a full list would hide events";
        for (int i = 0; i < events.count; ++i) {
            ASSERT_GE(events.events[i].kind, EVENT_BLAST);
            ASSERT_LE(events.events[i].kind, EVENT_AWARD);
            seen[events.events[i].kind] += 1;
        }
        // Passes the round time this step advances to, for the overdrive decision in apply_events.
        apply_events(expected, before, before.round_time + TICK_DT, events);
        expect_tally(expected, w, tick);
        expect_finite_world(w, tick);
        expect_consistent_scrap(w, tick);
        ASSERT_GE(w.arena_radius, ARENA_END_RADIUS);
        ASSERT_LE(w.arena_radius, ARENA_START_RADIUS);
        ASSERT_TRUE(simtest::same_world(w, silent)) << "tick " << tick;
        // Stops at the first fatal failure so one fault is not reported again on every later tick.
        if (HasFatalFailure()) {
            return;
        }
    }

    // The script must have exercised every rule it claims to check.
    EXPECT_GE(seen[EVENT_ROUND_OVER], 3);
    // Three each of round over, round start and overdrive show that MATCH_TICKS really covers
    // three complete rounds.
    EXPECT_GE(seen[EVENT_ROUND_START], 3);
    EXPECT_GE(seen[EVENT_OVERDRIVE], 3);
    EXPECT_GT(seen[EVENT_AWARD], 0);
    EXPECT_GT(seen[EVENT_BLAST], 0);
    EXPECT_GT(seen[EVENT_HIT], 0);
    EXPECT_GT(seen[EVENT_RING_OUT], 0);
    EXPECT_GT(seen[EVENT_LATCH], 0);
    EXPECT_GT(seen[EVENT_OVERHEAT], 0);
    EXPECT_GT(seen[EVENT_BOUNTY], 0);
}

// Separate Script instances both start with zeroed generator states, so identical worlds get
// identical inputs. After 3000 ticks the worlds must still match bit for bit.
TEST(ScriptedMatch, SameSeedAndInputsGiveTheSameWorld)
{
    World a{};
    World b{};
    world_init(a, 99u);
    world_init(b, 99u);
    for (int s = 0; s < MAX_PLAYERS; ++s) {
        a.players[s].present = b.players[s].present = 1;
    }
    Script sa{};
    Script sb{};
    for (int tick = 1; tick <= 3000; ++tick) {
        InputRecord ia[MAX_PLAYERS];
        InputRecord ib[MAX_PLAYERS];
        for (int s = 0; s < MAX_PLAYERS; ++s) {
            ia[s] = sa.for_slot(a, s, tick);
            ib[s] = sb.for_slot(b, s, tick);
        }
        world_step(a, ia, nullptr);
        world_step(b, ib, nullptr);
    }
    EXPECT_TRUE(simtest::same_world(a, b));
}

} // namespace
