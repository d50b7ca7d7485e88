#pragma once
// Short-lived effects in the world (particles, shock rings, floating texts, falling
// robots) and the screen-wide feedback values. Fixed tables, zero at start, never
// cleared: a reconnect leaves live effects where they were. Main thread only.
#include <SDL3/SDL_pixels.h>

#include <cstdint>

constexpr int MAX_PARTICLES = 1024;
constexpr int MAX_SHOCK_RINGS = 16;
constexpr int MAX_POPUPS = 24;
constexpr int MAX_GHOSTS = 8;
constexpr int POPUP_TEXT_SIZE = 24; // up to 23 characters and a NUL

struct Particle {
    float x, y;   // world units
    float vx, vy; // units/s
    float life;   // s left; free at 0 or less
    float max_life;
    float size; // radius, world units
    SDL_FColor colour;
};

// The timed effects below are live while t is strictly between 0 and 1.
inline bool effect_live(float t)
{
    return t > 0.0f && t < 1.0f;
}

struct ShockRing {
    float x, y;
    float t;
    float max_radius;
    SDL_FColor colour; // alpha unused
};

struct Popup {
    float x, y; // where the text starts rising
    float t;
    char text[POPUP_TEXT_SIZE];
    SDL_FColor colour; // alpha unused
    float size;        // px
};

struct Ghost {
    float x, y;
    float vx, vy;
    float t;
    uint8_t slot; // low 4 bits pick the colour
};

extern Particle particles[MAX_PARTICLES];
extern ShockRing shock_rings[MAX_SHOCK_RINGS];
extern Popup popups[MAX_POPUPS];
extern Ghost ghosts[MAX_GHOSTS];

extern float shake;   // camera shake strength, clamped at decay
extern float hitstop; // s of frozen effect animation while above 0
extern float flash;   // full-screen tint strength
extern SDL_FColor flash_colour;
extern float overdrive_flash;
extern float hit_wobble;  // 0 to 1, the local robot's wobble
extern int32_t my_blasts; // the local player's blasts since start, never reset

// A burst of up to `count` particles about speed, life and size, randomly spread.
void spawn_particles(int32_t count, float x, float y, float speed, float life, float size, SDL_FColor colour);
// The next three take the first free entry and drop the effect when none is free.
void spawn_shock_ring(float x, float y, float max_radius, SDL_FColor colour);
void spawn_ghost(uint8_t slot, float x, float y, float vx, float vy);
// Replaces the text furthest along when all are live; cuts text to 23 characters.
void spawn_popup(float x, float y, const char *text, SDL_FColor colour, float size);

// Decays the scalars by the real step; returns the step for animation (0 in a hitstop).
float decay_effects(float dt);
