/*
 * Holds the effect tables and feedback scalars, and fills the tables. Particles count as free when
 * their life is 0 or less; the other tables use t, and spawning sets t to SPAWN_T so effect_live
 * treats the entry as taken before any draw advances it. decay_effects runs once per frame before
 * the draws and returns the step they animate with.
 */
#include "client/effects.h"

#include <SDL3/SDL_stdinc.h>

#include <algorithm>
#include <cmath>

Particle particles[MAX_PARTICLES] = {};
ShockRing shock_rings[MAX_SHOCK_RINGS] = {};
Popup popups[MAX_POPUPS] = {};
Ghost ghosts[MAX_GHOSTS] = {};

float shake = 0.0f;
float hitstop = 0.0f;
float flash = 0.0f;
SDL_FColor flash_colour = {0.0f, 0.0f, 0.0f, 0.0f};
float overdrive_flash = 0.0f;
float hit_wobble = 0.0f;
int32_t my_blasts = 0;

namespace {

constexpr float TWO_PI = 6.2831855f;
// A t of exactly 0 would read as free, so a small positive value marks a new entry as live.
constexpr float SPAWN_T = 0.001f; // taken at once, before the first advance
constexpr float SHAKE_CAP = 1.2f;

// Spread of a value between lo and hi times its nominal, from one random draw.
float spread(float lo, float hi)
{
    // One SDL_randf per call, landing between lo and hi.
    return lo + SDL_randf() * (hi - lo);
}

template <typename Entry, int N>
Entry *first_free_timed(Entry (&table)[N])
{
    for (Entry &e : table) {
        // An untouched entry (t = 0) and a finished one (t at or above 1) both count as free.
        if (!effect_live(e.t)) {
            return &e;
        }
    }
    return nullptr;
}

} // namespace

void spawn_particles(int32_t count, float x, float y, float speed, float life, float size, SDL_FColor colour)
{
    // Each particle scans from the start of the table. Once the table is full, the remaining
    // iterations draw no random numbers, so the random stream depends on how full the table is.
    for (int32_t n = 0; n < count; ++n) {
        Particle *p = nullptr;
        for (Particle &candidate : particles) {
            if (candidate.life <= 0.0f) {
                p = &candidate;
                break;
            }
        }
        if (p == nullptr) {
            continue; // dropped without drawing random numbers
        }
        // Four random draws per particle, in a fixed order: angle, speed, life and size.
        const float angle = TWO_PI * SDL_randf();
        const float v = speed * spread(0.2f, 1.0f);
        p->vx = std::cos(angle) * v;
        p->vy = std::sin(angle) * v;
        p->life = life * spread(0.6f, 1.0f);
        // max_life keeps the nominal value, so the fade ratio life/max_life starts between 0.6 and
        // 1.
        p->max_life = life;
        p->size = size * spread(0.6f, 1.2f);
        p->x = x;
        p->y = y;
        p->colour = colour;
    }
}

void spawn_shock_ring(float x, float y, float max_radius, SDL_FColor colour)
{
    ShockRing *ring = first_free_timed(shock_rings);
    if (ring != nullptr) {
        *ring = ShockRing{x, y, SPAWN_T, max_radius, colour};
    }
}

void spawn_ghost(uint8_t slot, float x, float y, float vx, float vy)
{
    Ghost *ghost = first_free_timed(ghosts);
    if (ghost != nullptr) {
        *ghost = Ghost{x, y, vx, vy, SPAWN_T, slot};
    }
}

void spawn_popup(float x, float y, const char *text, SDL_FColor colour, float size)
{
    Popup *popup = first_free_timed(popups);
    if (popup == nullptr) {
        // No entry is free, so every entry is live; this keeps the one with the largest t, the one
        // closest to fading.
        popup = &popups[0];
        for (Popup &candidate : popups) {
            if (candidate.t > popup->t) {
                popup = &candidate; // strictly larger only: ties keep the lowest index
            }
        }
    }
    // Zeroes the whole buffer so that the bytes after the copied text are zero too.
    SDL_memset(popup->text, 0, sizeof popup->text);
    SDL_strlcpy(popup->text, text, sizeof popup->text);
    popup->x = x;
    popup->y = y;
    popup->colour = colour;
    popup->size = size;
    popup->t = SPAWN_T;
}

float decay_effects(float dt)
{
    // Shake is clamped to 1.2 before it decays. Shake 3 with dt 0.1 becomes 1.2 - 0.25 = 0.95.
    shake = std::max(0.0f, std::min(shake, SHAKE_CAP) - 2.5f * dt);
    flash = std::max(0.0f, flash - 2.0f * dt);
    hit_wobble = std::max(0.0f, hit_wobble - 3.0f * dt);
    overdrive_flash = std::max(0.0f, overdrive_flash - 1.5f * dt);
    // Counts down by the real step, and the frame that crosses 0 still returns 0. Hitstop 0.05
    // with dt 0.016 freezes four frames.
    if (hitstop > 0.0f) {
        hitstop -= dt;
        return 0.0f;
    }
    return dt;
}
