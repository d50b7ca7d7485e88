/*
 * Advances and draws the effect tables with the animation step, changing entries in place so that
 * update and draw are one pass. Timed entries move t toward 1 and stop drawing on the frame t
 * reaches it, which frees them for the spawners. Particles count their life down instead.
 * draw_flashes only reads the decayed scalars.
 */
#include "client/effects_draw.h"

#include <algorithm>
#include <cmath>

#include "client/draw_primitives.h"
#include "client/draw_sink.h"
#include "client/draw_text.h"
#include "client/effects.h"
#include "client/player_colours.h"
#include "client/view.h"

namespace {

constexpr float FULL_TURN = 6.2831855f;

// Popups pop up from 0.6 to 1.2 of their size, then settle to 1 by t = 0.25.
float popup_scale(float t)
{
    // Rises linearly to 1.2 at t = 0.15 (t = 0.1 gives 1.0), then drops by 2 per unit of t to 1.0
    // at t = 0.25.
    if (t < 0.15f) {
        return 0.6f + 0.6f * t / 0.15f;
    }
    if (2.0f * (t - 0.15f) < 0.2f) {
        return 1.2f - 2.0f * (t - 0.15f);
    }
    return 1.0f;
}

} // namespace

void draw_ghosts(float dt)
{
    for (Ghost &g : ghosts) {
        if (!effect_live(g.t)) {
            continue;
        }
        // The low four bits keep the index inside the colour table.
        const SDL_FColor c = player_colours[g.slot & 15];
        g.x += g.vx * dt;
        g.t += 1.4f * dt;
        // Adds a downward speed that grows with t, 6 units/s at the end of the fall.
        g.y += (g.vy + 6.0f * g.t) * dt; // drops ever faster
        if (g.t >= 1.0f) {
            continue; // shrunk to nothing
        }
        const float k = 1.0f - g.t;
        const SDL_FColor shade = {c.r * k, c.g * k, c.b * k, c.a};
        draw_octagon(g.x, g.y, 0.6f * k, 12.0f * g.t, &shade);
    }
}

void draw_particles(float dt)
{
    for (Particle &p : particles) {
        // Particles at life 0 or below are skipped, which leaves their entries free.
        if (p.life <= 0.0f) {
            continue;
        }
        p.life -= dt;
        // Alpha is taken from the already-reduced life and clamped at 0 on the final frame.
        const SDL_FColor colour = {p.colour.r, p.colour.g, p.colour.b,
                                   p.colour.a * std::max(0.0f, p.life / p.max_life)};
        p.x += p.vx * dt;
        p.y += p.vy * dt;
        // Damping keeps 1 - 3dt of the speed each frame, about 95% at dt 0.016. In a hitstop dt is
        // 0, so particles are drawn but frozen.
        p.vx *= 1.0f - 3.0f * dt;
        p.vy *= 1.0f - 3.0f * dt;
        draw_ellipse(p.x, p.y, p.size, p.size, 0.0f, &colour);
    }
}

void draw_shock_rings(float dt)
{
    for (ShockRing &ring : shock_rings) {
        if (!effect_live(ring.t)) {
            continue;
        }
        ring.t += 3.5f * dt;
        if (ring.t >= 1.0f) {
            continue;
        }
        const float u = 1.0f - ring.t;
        // At t = 0.5, u = 0.5 gives a radius of 0.75 of the maximum and a width of 0.215.
        const float radius = ring.max_radius * (1.0f - u * u); // fast at first, easing out
        const float width = 0.04f + 0.35f * u;
        const SDL_FColor band = {ring.colour.r, ring.colour.g, ring.colour.b, 0.8f * u};
        // A full-turn arc is the closed 48-segment band: 98 vertices, one geometry call.
        draw_arc(ring.x, ring.y, radius, width, 0.0f, FULL_TURN, &band);
    }
}

void draw_popups(float dt)
{
    for (Popup &popup : popups) {
        if (!effect_live(popup.t)) {
            continue;
        }
        popup.t += 1.1f * dt;
        if (popup.t >= 1.0f) {
            continue; // faded out
        }
        const float t = popup.t;
        // Fully opaque until t = 0.7, then fades linearly to 0 at t = 1.
        const float alpha = t <= 0.7f ? 1.0f : (1.0f - t) / 0.3f;
        const SDL_FColor colour = {popup.colour.r, popup.colour.g, popup.colour.b, alpha};
        // The text rises 1.2 world units over its life, centred on x, with the pop of popup_scale
        // applied to its size.
        draw_text(view_x(popup.x), view_y(popup.y - 1.2f * t), popup.size * popup_scale(t), &colour, popup.text, true);
    }
}

void draw_flashes()
{
    if (flash > 0.0f) {
        // The tint's strength follows `flash` as it decays, at 0.45 of it.
        sink_fill_rect(nullptr, SDL_FColor{flash_colour.r, flash_colour.g, flash_colour.b, 0.45f * flash});
    }
    if (overdrive_flash > 0.0f) {
        sink_fill_rect(nullptr, SDL_FColor{1.0f, 0.5f, 0.2f, 0.3f * overdrive_flash});
    }
}
