// One robot's own tick: aim, timers, charge and blast release, steering,
// friction and movement. Host and client run this same code, so every
// expression keeps its operand order and stays in 32-bit floats.
#include <algorithm>
#include <cmath>

#include "sim/sim.h"

namespace {

constexpr float MOVE_DIVISOR = 127.0f;           // move bytes to stick units
constexpr float AIM_DEAD_ZONE = 0.2f;            // stick length the aim ignores
constexpr float STEER_THRESHOLD = 0.1f;          // below this the speed cap is not applied
constexpr float ACCELERATION = 42.0f;            // units/s^2 at full tilt
constexpr float TOP_SPEED = 7.0f;                // units/s
constexpr float CHARGING_TOP_SPEED = 3.8500001f; // 7 * 0.55f rounded; 3.85f is a different float
constexpr float MAX_CAP_LOSS = 1.4000001f;       // 42 * TICK_DT rounded: one tick of acceleration
constexpr float FRICTION = 6.0f;                 // per second
constexpr float STUNNED_FRICTION = 1.8000001f;   // 6 * 0.3f rounded
constexpr float OVERHEAT_SECONDS = 2.6f;         // charge time that overheats
constexpr float OVERHEAT_PENALTY = 1.3f;         // cooldown and stun after an overheat, s
constexpr float MIN_BLAST_POWER = 0.25f;
constexpr float MAX_BLAST_POWER = 1.0f;
constexpr float BLAST_COOLDOWN = 0.45f; // s
constexpr float RECOIL_BASE = 3.0f;     // units/s at full power, no scrap
constexpr float RECOIL_PER_SCRAP = 1.6f;

struct Stick {
    float sx;
    float sy;
    float length;
};

Stick read_stick(PlayerState &robot, const InputRecord &input)
{
    Stick stick{input.move_x / MOVE_DIVISOR, input.move_y / MOVE_DIVISOR, 0.0f};
    stick.length = std::sqrt(stick.sx * stick.sx + stick.sy * stick.sy);
    if (stick.length > 1.0f) {
        // -128 reads a little past full tilt; clamp to length 1.
        stick.sx = stick.sx / stick.length;
        stick.sy = stick.sy / stick.length;
        robot.aim_x = stick.sx;
        robot.aim_y = stick.sy;
        stick.length = 1.0f;
    } else if (stick.length > AIM_DEAD_ZONE) {
        robot.aim_x = stick.sx / stick.length;
        robot.aim_y = stick.sy / stick.length;
    }
    return stick;
}

void count_down_timers(PlayerState &robot)
{
    if (robot.cooldown > 0.0f) {
        robot.cooldown -= TICK_DT;
    }
    if (robot.stun > 0.0f) {
        robot.stun -= TICK_DT;
    }
}

void end_charge(PlayerState &robot, bool stunned)
{
    const float power = std::clamp(robot.charge_time, MIN_BLAST_POWER, MAX_BLAST_POWER);
    if (stunned) {
        robot.blast_power = 0.0f; // fizzles: no blast, no recoil, no cooldown
    } else {
        robot.blast_power = power;
        robot.cooldown = BLAST_COOLDOWN;
        const float recoil = power * (static_cast<float>(robot.scrap_held) * RECOIL_PER_SCRAP + RECOIL_BASE);
        robot.vx -= robot.aim_x * recoil;
        robot.vy -= robot.aim_y * recoil;
    }
    robot.charging = 0;
    robot.charge_time = 0.0f;
}

// Runs the magnet rules; returns the top speed, or a negative value when the
// robot does not steer this tick.
float update_magnet(PlayerState &robot, bool held)
{
    constexpr float NO_STEERING = -1.0f;
    const bool stunned = robot.stun > 0.0f;
    if (robot.charging && held && !stunned) {
        robot.charge_time += TICK_DT;
        if (robot.charge_time >= OVERHEAT_SECONDS) {
            robot.charging = 0;
            robot.charge_time = 0.0f;
            robot.cooldown = OVERHEAT_PENALTY;
            robot.stun = OVERHEAT_PENALTY;
            return NO_STEERING;
        }
        return CHARGING_TOP_SPEED;
    }
    if (robot.charging) {
        end_charge(robot, stunned);
        return stunned ? NO_STEERING : TOP_SPEED;
    }
    if (held && robot.cooldown <= 0.0f) {
        if (stunned) {
            return NO_STEERING;
        }
        robot.charging = 1;
        robot.charge_time = TICK_DT; // the starting tick counts
        return CHARGING_TOP_SPEED;
    }
    return stunned ? NO_STEERING : TOP_SPEED;
}

void steer(PlayerState &robot, const Stick &stick, float top_speed)
{
    robot.vx += (stick.sx * ACCELERATION) * TICK_DT;
    robot.vy += (stick.sy * ACCELERATION) * TICK_DT;
    const float speed = std::sqrt(robot.vx * robot.vx + robot.vy * robot.vy);
    // An unsteered robot keeps speed from knocks and recoil.
    if (speed > top_speed && stick.length > STEER_THRESHOLD) {
        const float scale = std::max(top_speed, speed - MAX_CAP_LOSS) / speed;
        robot.vx *= scale;
        robot.vy *= scale;
    }
}

void apply_friction_and_move(PlayerState &robot)
{
    const float friction = robot.stun > 0.0f ? STUNNED_FRICTION : FRICTION;
    robot.vx -= (robot.vx * friction) * TICK_DT;
    robot.vy -= (robot.vy * friction) * TICK_DT;
    robot.x += robot.vx * TICK_DT;
    robot.y += robot.vy * TICK_DT;
}

} // namespace

void player_step(PlayerState &robot, const InputRecord &input)
{
    const Stick stick = read_stick(robot, input);
    count_down_timers(robot);
    const bool held = (input.buttons & BUTTON_MAGNET) != 0;
    const float top_speed = update_magnet(robot, held);
    if (top_speed > 0.0f) {
        steer(robot, stick, top_speed);
    }
    apply_friction_and_move(robot);
}

void predict_step(PlayerState &robot, const InputRecord &input)
{
    robot.blast_power = 0.0f;
    if (!robot.alive) {
        return;
    }
    player_step(robot, input);
}
