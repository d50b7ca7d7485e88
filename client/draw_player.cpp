/*
 * Draws one robot in world units through the view and primitive helpers. It draws a shadow, an
 * optional super-magnet arc, the two-pronged magnet, an outlined octagon body tinted by heat, a
 * rear stalk with a light, the eyes, the charge or cooldown rings, an optional crown and the
 * labels. Charge progress l, which is charge time over 2.6 seconds, drives the heat tint, a
 * shaking jitter and steam particles. Later shapes paint over earlier ones, so the body covers the
 * base of the magnet.
 */
#include "client/draw_player.h"

#include <SDL3/SDL_stdinc.h>

#include <algorithm>
#include <cmath>

#include "client/client_protocol.h"
#include "client/client_state.h"
#include "client/draw_primitives.h"
#include "client/draw_text.h"
#include "client/effects.h"
#include "client/player_colours.h"
#include "client/view.h"

namespace {

// Charge time at which l reaches 1; for example, 1.3 s of charge gives an l of 0.5.
constexpr float OVERHEAT_SECONDS = 2.6f;
constexpr float FULL_TURN = 6.2831855f;
constexpr float STRAIGHT_UP = -1.5708f;
constexpr float FLAT_SIDE_FORWARD = 0.3927f; // pi / 8

struct Vec {
    float x, y;
};

Vec operator+(Vec a, Vec b)
{
    return {a.x + b.x, a.y + b.y};
}

Vec operator-(Vec a, Vec b)
{
    return {a.x - b.x, a.y - b.y};
}

Vec operator*(float k, Vec a)
{
    return {k * a.x, k * a.y};
}

void line_between(Vec from, Vec to, float width, const SDL_FColor &colour)
{
    draw_line(from.x, from.y, to.x, to.y, width, &colour);
}

void circle_at(Vec centre, float radius, const SDL_FColor &colour)
{
    draw_ellipse(centre.x, centre.y, radius, radius, 0.0f, &colour);
}

// Each channel moves towards orange-red by 0.8 l^2.
SDL_FColor heated(const SDL_FColor &c, float l)
{
    // At l 1 each channel moves 80% of the way, so a red of 0.2 becomes 0.84.
    if (l <= 0.0f) {
        return c;
    }
    const float k = 0.8f * l * l;
    return {c.r + (1.0f - c.r) * k, c.g + (0.35f - c.g) * k, c.b + (0.15f - c.b) * k, c.a + (1.0f - c.a) * k};
}

// Two prongs side by side along the aim, red, with a silver tip on the left and a blue one
// on the right.
void draw_magnet(Vec centre, Vec aim, Vec left)
{
    const SDL_FColor red = {0.85f, 0.15f, 0.15f, 1.0f};
    const SDL_FColor silver = {0.85f, 0.88f, 0.92f, 1.0f};
    const SDL_FColor blue = {0.3f, 0.45f, 0.95f, 1.0f};
    // The prongs sit 0.2 to either side of the centre along `left`; each tip overlaps the last 0.1
    // of its red stem.
    const Vec l0 = centre + 0.2f * left;
    const Vec r0 = centre - 0.2f * left;
    line_between(l0, l0 + 0.62f * aim, 0.17f, red);
    line_between(l0 + 0.52f * aim, l0 + 0.72f * aim, 0.18f, silver);
    line_between(r0, r0 + 0.62f * aim, 0.17f, red);
    line_between(r0 + 0.52f * aim, r0 + 0.72f * aim, 0.18f, blue);
}

void draw_eyes(const PlayerState &p, Vec centre, Vec aim, float a)
{
    // `across` is perpendicular to the aim, so the eyes sit 0.17 to either side of a point 0.2
    // forward.
    const Vec across = {-std::sin(a), std::cos(a)};
    for (int i = -1; i <= 1; i += 2) {
        const Vec e = centre + 0.2f * aim + (0.17f * float(i)) * across;
        if (p.stun > 0.0f) { // an upright cross, no pupil
            const SDL_FColor dazed = {0.1f, 0.1f, 0.15f, 1.0f};
            draw_ellipse(e.x, e.y, 0.11f, 0.03f, 0.8f, &dazed);
            draw_ellipse(e.x, e.y, 0.11f, 0.03f, -0.8f, &dazed);
            continue;
        }
        const SDL_FColor socket = {0.12f, 0.12f, 0.18f, 1.0f};
        draw_square(e.x, e.y, a + 0.785f, &socket);
        const SDL_FColor pupil = p.charging ? SDL_FColor{0.6f, 0.95f, 1.0f, 1.0f} : SDL_FColor{1, 1, 1, 1};
        circle_at(e + 0.03f * aim, 0.065f, pupil);
    }
}

// The charge arc closes once in the first second, then falls back and closes again towards
// the overheat, white to red; a hot robot steams. The local robot shows its cooldown.
void draw_rings(const PlayerState &p, int32_t slot, Vec centre, float l)
{
    if (p.charging) {
        // Below one second the arc shows charge_time itself, a full circle at 1.0. After that it
        // restarts from l, which is already 1/2.6, about 0.38.
        float f = p.charge_time;
        SDL_FColor colour = {0.45f, 0.75f, 1.0f, 1.0f};
        if (p.charge_time >= 1.0f) {
            f = l;
            // Green and blue fall as l rises, so the arc goes from white towards red, reaching (1,
            // 0.2, 0.1) at l 1.
            colour = {1.0f, 1.0f - 0.8f * l, 1.0f - 0.9f * l, 1.0f};
        }
        draw_arc(centre.x, centre.y, 0.82f, 0.09f, STRAIGHT_UP, f * FULL_TURN + STRAIGHT_UP, &colour);
        // Once l passes 0.65, after about 1.69 s of charge, steam appears on about one call in
        // three.
        if (l > 0.65f && SDL_rand(3) == 0) {
            spawn_particles(1, centre.x, centre.y, 1.5f, 0.6f, 0.12f, SDL_FColor{0.8f, 0.8f, 0.8f, 0.5f});
        }
        return;
    }
    if (is_my_slot(slot) && p.cooldown > 0.0f) {
        const SDL_FColor faint = {1.0f, 1.0f, 1.0f, 0.2f};
        draw_arc(centre.x, centre.y, 0.82f, 0.04f, 0.0f, FULL_TURN, &faint);
    }
}

void draw_crown(Vec centre)
{
    const SDL_FColor gold = {1.0f, 0.82f, 0.2f, 1.0f};
    draw_line(centre.x - 0.25f, centre.y - 0.70f, centre.x + 0.25f, centre.y - 0.70f, 0.14f, &gold);
    draw_triangle(centre.x - 0.2f, centre.y - 0.82f, &gold);
    draw_triangle(centre.x, centre.y - 0.82f, &gold);
    draw_triangle(centre.x + 0.2f, centre.y - 0.82f, &gold);
}

// The name below the robot's own position (without the jitter) and the beginner's marker.
void draw_labels(const PlayerState &p, int32_t slot, float t)
{
    const bool mine = is_my_slot(slot);
    const SDL_FColor name_colour = {1.0f, 1.0f, 1.0f, mine ? 1.0f : 0.65f};
    // The slot is masked to its low 4 bits before it indexes the names table.
    draw_text(view_x(p.x), view_y(p.y + 0.95f), 10.0f, &name_colour, names[slot & 15], true);
    // The bobbing marker sits above the robot and moves 0.1 at 6 rad/s. It shows until my_blasts
    // exceeds 2, and never while charging.
    if (mine && !p.charging && my_blasts <= 2) {
        const SDL_FColor marker = {1.0f, 1.0f, 1.0f, 0.9f};
        const float bob = p.y - 1.0f - 0.1f * std::sin(6.0f * t);
        draw_text(view_x(p.x), view_y(bob) - 8.0f, 14.0f, &marker, "v", true);
    }
}

} // namespace

void draw_player(const PlayerState &p, int32_t slot, float t, bool is_leader)
{
    // The colour follows p.slot, while the labels and the local-robot checks use the `slot`
    // argument.
    const SDL_FColor c = player_colours[p.slot & 15];
    const SDL_FColor outline = {0.55f * c.r, 0.55f * c.g, 0.6f * c.b, 1.0f};
    const float l = p.charging ? p.charge_time / OVERHEAT_SECONDS : 0.0f;
    // The jitter amplitude g starts at l 0.65 and reaches 0.0875 at l 1; for example, l 0.85 gives
    // 0.05.
    const float g = l > 0.65f ? (l - 0.65f) * 0.25f : 0.0f;
    // Both draws happen on every call, so each robot advances the generator alike.
    const float jitter_x = SDL_randf() * 2.0f * g - g;
    const float jitter_y = SDL_randf() * 2.0f * g - g;
    const Vec centre = {p.x + jitter_x, p.y + jitter_y};
    const float speed = std::sqrt(p.vx * p.vx + p.vy * p.vy);
    // Only the local robot wobbles; the wobble is scaled by hit_wobble and oscillates at 40 rad/s.
    const float wobble = is_my_slot(slot) ? 0.12f * hit_wobble * std::sin(40.0f * t) : 0.0f;
    // Speed adds up to 20% to the size, reached at a speed of 20; for example, a speed of 10 gives
    // 1.1.
    const float size = 1.0f + 0.2f * std::min(speed / 20.0f, 1.0f) + wobble;
    const float a = std::atan2(p.aim_y, p.aim_x);
    const Vec aim = {std::cos(a), std::sin(a)};
    // `left` is the aim turned a quarter turn back; for an aim of (1, 0) it is (0, -1).
    const Vec left = {std::sin(a), -std::cos(a)};
    // The stalk breathes with a phase offset by slot and lengthens with speed.
    const float stretch = 0.04f * std::sin(9.0f * t + float(slot)) + 0.01f * speed;

    const SDL_FColor shadow = {0.0f, 0.0f, 0.0f, 0.3f};
    draw_ellipse(centre.x + 0.1f, centre.y + 0.16f, 0.525f, 0.45f, 0.0f, &shadow);
    if (p.super_magnet) {
        const SDL_FColor purple = {0.85f, 0.45f, 1.0f, 0.8f};
        draw_arc(centre.x, centre.y, 0.68f, 0.05f, 3.0f * t, 3.0f * t + 4.5f, &purple);
    }
    draw_magnet(centre, aim, left);
    if (p.charging) {
        const SDL_FColor glow = {0.7f, 0.9f, 1.0f, 0.9f};
        const Vec at = {centre.x + (0.72f + 0.05f * std::sin(50.0f * t)) * aim.x, centre.y + 0.72f * aim.y};
        circle_at(at, 0.08f + 0.04f * std::sin(37.0f * t), glow);
    }
    // The outline octagon is drawn larger, then the body is drawn over it shifted up and to the
    // left, which leaves a thicker rim at the bottom right.
    draw_octagon(centre.x, centre.y, 0.5152f * size, a + FLAT_SIDE_FORWARD, &outline);
    const SDL_FColor body = heated(c, l);
    draw_octagon(centre.x - 0.03f, centre.y - 0.05f, 0.46f * size, a + FLAT_SIDE_FORWARD, &body);
    circle_at({centre.x - 0.08f, centre.y - 0.14f}, 0.207f, SDL_FColor{1.0f, 1.0f, 1.0f, 0.18f});
    line_between(centre - 0.25f * aim, centre - (0.5f + stretch) * aim, 0.05f, outline);
    const SDL_FColor light = p.charging ? SDL_FColor{0.45f, 0.75f, 1.0f, 1.0f} : SDL_FColor{1.0f, 0.9f, 0.4f, 1.0f};
    circle_at(centre - (0.52f + stretch) * aim, 0.08f, light);
    draw_eyes(p, centre, aim, a);
    draw_rings(p, slot, centre, l);
    if (is_leader) {
        draw_crown(centre);
    }
    // The labels come last, so their text lies over everything drawn for this robot.
    draw_labels(p, slot, t);
}
