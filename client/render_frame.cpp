#include "client/render_frame.h"

#include <SDL3/SDL_stdinc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "client/client_state.h"
#include "client/draw_player.h"
#include "client/draw_primitives.h"
#include "client/draw_scrap.h"
#include "client/draw_sink.h"
#include "client/draw_text.h"
#include "client/effects.h"
#include "client/effects_draw.h"
#include "client/hud.h"
#include "client/interpolation.h"
#include "client/scoreboard.h"
#include "client/snapshots.h"
#include "client/view.h"

float cam_extent = 12.0f;

namespace {

constexpr float TWO_PI = 6.2831855f;
constexpr float MIN_CAM_EXTENT = 6.5f;
// A radius from the host beyond any real arena is framed at most this wide, so that an
// infinite one cannot leave the camera at infinity and then at NaN for the rest of the run.
constexpr float MAX_CAM_EXTENT = 10000.0f;
constexpr float ROBOT_ZOOM = 1.2f;
constexpr float FLOOR_TILE = 2.2f; // world units
constexpr float PLANK_STEP = 1.1f; // world units
// The floor is left out when its tiles are under a pixel or would be too many to fill (a
// zero-sized side, an absurd radius); the clear colour shows instead. A real view needs a
// few hundred tiles.
constexpr double MAX_FLOOR_TILES = 4096.0;
// Planks of an absurd radius are cut short; a real disc has at most 21.
constexpr int MAX_PLANKS = 256;

void set_camera_and_view(float dt, int32_t w, int32_t h)
{
    if (const Snapshot *newest = newest_snapshot()) {
        const float radius = newest->arena_radius;
        const float target = radius > MIN_CAM_EXTENT ? std::min(radius, MAX_CAM_EXTENT) : MIN_CAM_EXTENT;
        const float k = 2.0f * dt;
        if (k < 1.0f) {
            cam_extent += (target - cam_extent) * k;
        } else {
            cam_extent = target;
        }
    }
    view.scale = float(std::min(w, h)) / (2.0f * cam_extent + 3.0f);
    view.offset_x = (2.0f * SDL_randf() - 1.0f) * shake * shake * 14.0f + float(w) * 0.5f;
    view.offset_y = (2.0f * SDL_randf() - 1.0f) * shake * shake * 14.0f + float(h) * 0.5f;
}

void draw_status_screen(int32_t w, int32_t h, float nowf)
{
    const SDL_FColor title = {1.0f, 0.85f, 0.4f, 1.0f};
    draw_text(float(w) * 0.5f, float(h) * 0.5f - 30.0f, 32.0f, &title, "Zarvolt", true);
    const SDL_FColor status = {1.0f, 1.0f, 1.0f, 0.5f + 0.5f * std::sin(4.0f * nowf)};
    const char *line = net_state == NET_FAILED ? "Can't reach the server, retrying..." : "Connecting...";
    draw_text(float(w) * 0.5f, float(h) * 0.5f + 16.0f, 16.0f, &status, line, true);
}

// A checkerboard that moves with the view; parity counts from the first tile on screen.
void draw_floor(int32_t w, int32_t h)
{
    const float tile = FLOOR_TILE * view.scale;
    if (!(tile >= 1.0f) || !std::isfinite(tile)) {
        return;
    }
    const double tiles = (double(w) / tile + 3.0) * (double(h) / tile + 3.0);
    if (!(tiles <= MAX_FLOOR_TILES)) {
        return;
    }
    const float x0 = std::fmod(view.offset_x, tile);
    const float y0 = std::fmod(view.offset_y, tile);
    const SDL_FColor light = {0.2f, 0.26f, 0.27f, 1.0f};
    const SDL_FColor dark = {0.16f, 0.21f, 0.22f, 1.0f};
    for (int j = -1; float(j) * tile < float(h) + tile; ++j) {
        for (int i = -1; float(i) * tile < float(w) + tile; ++i) {
            const SDL_FRect rect = {x0 + float(i) * tile, y0 + float(j) * tile, tile, tile};
            sink_fill_rect(&rect, ((i + j) & 1) != 0 ? light : dark);
        }
    }
}

// Planks across the disc every 1.1 units, each with a mark at a place fixed by its y.
void draw_planks(float radius)
{
    const SDL_FColor seam = {0.5f, 0.32f, 0.18f, 0.8f};
    const SDL_FColor knot = {0.55f, 0.36f, 0.2f, 0.6f};
    int drawn = 0;
    for (float y = PLANK_STEP - radius; y < radius && drawn < MAX_PLANKS; y += PLANK_STEP) {
        ++drawn;
        const float half = std::sqrt(std::max(0.0f, radius * radius - y * y));
        draw_line(-half, y, half, y, 0.05f, &seam);
        if (half > 1.0f) {
            const float x = (2.0f * (0.5f + 0.5f * std::sin(12.9898f * y)) - 1.0f) * 0.7f * half;
            draw_ellipse(x, y + 0.55f, 0.2f, 0.08f, 0.0f, &knot);
        }
    }
}

// The disc on its shadow, the rim heating towards red as the round goes on, the planks,
// the centre plate and a highlight.
void draw_arena(float radius, float round_time, float nowf)
{
    const SDL_FColor shadow = {0.0f, 0.0f, 0.0f, 0.35f};
    draw_ellipse(0.5f, 0.8f, radius + 0.3f, radius + 0.3f, 0.0f, &shadow);
    const float f = round_time > 0.0f ? (round_time / ROUND_SECONDS) * (round_time / ROUND_SECONDS) : 0.0f;
    const float k = (0.6f + 0.4f * std::sin(7.0f * nowf)) * f;
    const SDL_FColor rim = {0.36f + k * (1.0f - 0.36f), 0.2f + k * (0.35f - 0.2f), 0.1f + k * (0.2f - 0.1f), 1.0f};
    draw_ellipse(0.0f, 0.0f, radius + 0.28f, radius + 0.28f, 0.0f, &rim);
    const SDL_FColor wood = {0.72f, 0.5f, 0.3f, 1.0f};
    draw_ellipse(0.0f, 0.0f, radius, radius, 0.0f, &wood);
    draw_planks(radius);
    const SDL_FColor plate = {0.95f, 0.92f, 0.85f, 0.12f};
    draw_ellipse(0.0f, 0.0f, 0.22f * radius, 0.22f * radius, 0.0f, &plate);
    const SDL_FColor highlight = {1.0f, 0.9f, 0.7f, 0.06f};
    draw_ellipse(-0.15f * radius, -0.2f * radius, 0.55f * radius, 0.55f * radius, 0.0f, &highlight);
}

// One chance in three per frame of play for a spark off the rim.
void spawn_rim_spark(float radius, float round_time)
{
    if (round_time > 0.0f && SDL_rand(3) == 0) {
        const float a = SDL_randf() * TWO_PI;
        spawn_particles(1, radius * std::cos(a), radius * std::sin(a), 1.5f, 0.6f, 0.1f,
                        SDL_FColor{0.6f, 0.4f, 0.22f, 1.0f});
    }
}

// A faint disc of the magnet's reach with three rings running inwards, brightening.
void draw_magnet_fields(const Snapshot &shown, float nowf)
{
    for (int i = 0; i < MAX_PLAYERS; ++i) {
        const PlayerState &p = shown.players[i];
        if (!shown.present[i] || !p.alive || !p.charging) {
            continue;
        }
        const float reach = magnet_radius(p);
        SDL_FColor colour =
            p.super_magnet ? SDL_FColor{0.85f, 0.45f, 1.0f, 0.07f} : SDL_FColor{0.45f, 0.75f, 1.0f, 0.07f};
        draw_ellipse(p.x, p.y, reach, reach, 0.0f, &colour);
        for (int m = 0; m < 3; ++m) {
            const float phase = std::fmod(float(m) / 3.0f + 1.6f * nowf, 1.0f);
            const float r = 0.6f + (reach - 0.6f) * (1.0f - phase);
            colour.a = 0.05f + 0.45f * phase;
            // A full-turn arc is the closed 48-segment band.
            draw_arc(p.x, p.y, r, 0.06f, 0.0f, TWO_PI, &colour);
        }
    }
}

void draw_scrap_where(const Snapshot &shown, float nowf, bool above_robots)
{
    for (int i = 0; i < MAX_SCRAP; ++i) {
        const uint8_t state = shown.item_state[i];
        const bool above = state == SCRAP_HELD || state == SCRAP_FLYING;
        if ((above_robots && above) || (!above_robots && state == SCRAP_FREE)) {
            draw_scrap(shown, i, nowf);
        }
    }
}

void draw_robot(const Snapshot &shown, int slot, float nowf, int32_t leader)
{
    const PlayerState &p = shown.players[slot];
    const View saved = zoom_view_about(p.x, p.y, ROBOT_ZOOM);
    draw_player(p, slot, nowf, slot == leader);
    view = saved;
}

// Everyone else, then the local robot on top of them all.
void draw_robots(const Snapshot &shown, float nowf)
{
    const int32_t leader = find_leader(shown);
    for (int i = 0; i < MAX_PLAYERS; ++i) {
        if (shown.present[i] && shown.players[i].alive && !is_my_slot(i)) {
            draw_robot(shown, i, nowf, leader);
        }
    }
    if (my_slot >= 0 && my_slot < MAX_PLAYERS && shown.present[my_slot] && shown.players[my_slot].alive) {
        draw_robot(shown, my_slot, nowf, leader);
    }
}

} // namespace

void render_frame(float dt)
{
    int32_t w = 0;
    int32_t h = 0;
    sink_output_size(&w, &h);
    set_camera_and_view(dt, w, h);
    sink_clear(SDL_FColor{0.12f, 0.14f, 0.16f, 1.0f});
    const float nowf = float(now);
    if (net_state != NET_CONNECTED || snapshot_count == 0) {
        draw_status_screen(w, h, nowf);
        return;
    }
    const Snapshot shown = interpolate_snapshots();
    draw_floor(w, h);
    draw_arena(shown.arena_radius, shown.round_time, nowf);
    spawn_rim_spark(shown.arena_radius, shown.round_time);
    draw_ghosts(dt);
    draw_magnet_fields(shown, nowf);
    draw_scrap_where(shown, nowf, false);
    draw_particles(dt);
    draw_robots(shown, nowf);
    draw_scrap_where(shown, nowf, true);
    draw_shock_rings(dt);
    draw_popups(dt);
    draw_hud(shown, w, h);
    draw_flashes();
}
