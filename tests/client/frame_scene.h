#pragma once
// A scripted moment of a match for real-frame tests and the frame benchmark: 16 robots in
// varied states, free, held and flying scrap, effects of every kind, a banner, the
// scoreboard and the overdrive flash. Everything it sets comes from fixed numbers and the
// seeded SDL generator, so two stagings draw the same frame.
#include <SDL3/SDL.h>

#include <cmath>
#include <cstring>

#include "client/client_protocol.h"
#include "client/client_state.h"
#include "client/player_colours.h"
#include "client/render_frame.h"
#include "client/snapshots.h"
#include "effects_fixture.h"

struct SceneOptions {
    bool busy;             // every robot charging, every effect table full
    float round_time = 80; // s; overdrive from 75
};

inline void stage_match(const SceneOptions &options)
{
    static const char *const player_names[MAX_PLAYERS] = {
        "Ada", "Bolt",  "Cog",  "Dyna",  "Echo", "Flux", "Gizmo", "Hex",
        "Ion", "Joule", "Kilo", "Lumen", "Mho",  "Nano", "Ohm",   "Pixel",
    };
    SDL_srand(20261214);
    reset_effects_and_hud_state();
    cam_extent = 8.5f; // settled on the disc below
    now = 100.25;
    net_state = NET_CONNECTED;
    my_slot = 4;
    my_blasts = 1;
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        SDL_strlcpy(names[slot], player_names[slot], sizeof names[slot]);
    }

    Snapshot shown{};
    shown.tick = 2400;
    shown.round_time = options.round_time;
    shown.arena_radius = 8.5f;
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        const float a = float(slot) * 6.2831855f / 16.0f;
        const float r = 2.0f + 4.5f * float(slot % 4) / 3.0f;
        PlayerState &p = shown.players[slot];
        shown.present[slot] = 1;
        p.present = 1;
        p.alive = slot != 11; // one robot has fallen: in the scoreboard, not on the disc
        p.slot = uint8_t(slot);
        p.x = r * std::cos(a);
        p.y = r * std::sin(a);
        p.vx = float(slot % 5) * 4.0f;
        p.aim_x = std::cos(a + 2.0f);
        p.aim_y = std::sin(a + 2.0f);
        p.charging = options.busy || slot % 3 == 0;
        p.charge_time = 0.2f + 0.17f * float(slot);
        p.super_magnet = slot == 6;
        p.stun = slot == 9 ? 0.5f : 0.0f;
        p.cooldown = slot == 4 ? 0.3f : 0.0f;
        p.score = int16_t(slot == 2 ? 9 : slot % 4);
    }
    for (int i = 0; i < MAX_SCRAP; ++i) {
        const int owner = i % MAX_PLAYERS;
        const PlayerState &p = shown.players[owner];
        const float a = float(i) * 2.4f;
        if (i < 10) { // held, orbiting its owner
            shown.item_state[i] = SCRAP_HELD;
            shown.item_owner[i] = uint8_t(owner);
            shown.item_x[i] = p.x + 0.85f * std::cos(a);
            shown.item_y[i] = p.y + 0.85f * std::sin(a);
        } else if (i < 16) { // in flight
            shown.item_state[i] = SCRAP_FLYING;
            shown.item_owner[i] = uint8_t(owner);
            shown.item_x[i] = 5.0f * std::cos(a);
            shown.item_y[i] = 5.0f * std::sin(a);
        } else if (i < 30 || options.busy) {
            shown.item_state[i] = SCRAP_FREE;
            shown.item_x[i] = 7.0f * std::cos(a * 1.3f);
            shown.item_y[i] = 6.0f * std::sin(a * 0.7f);
        }
    }
    Snapshot before = shown;
    before.tick = shown.tick - 1;
    for (int i = 10; i < 16; ++i) {
        before.item_x[i] = shown.item_x[i] * 0.8f;
        before.item_y[i] = shown.item_y[i] * 0.8f;
    }
    snapshots[0] = before;
    snapshots[1] = shown;
    snapshot_count = 2;
    render_clock = double(shown.tick);

    const SDL_FColor spark = {1.0f, 0.8f, 0.3f, 1.0f};
    const SDL_FColor dust = {0.8f, 0.8f, 0.8f, 0.6f};
    spawn_particles(options.busy ? MAX_PARTICLES : 40, 1.0f, -1.0f, 6.0f, 1.0f, 0.14f, spark);
    spawn_particles(20, -4.0f, 2.0f, 3.0f, 0.8f, 0.1f, dust);
    const int rings = options.busy ? MAX_SHOCK_RINGS : 3;
    for (int k = 0; k < rings; ++k) {
        const float a = float(k) * 1.7f;
        spawn_shock_ring(4.0f * std::cos(a), 4.0f * std::sin(a), 3.6f, player_colours[k & 15]);
        shock_rings[k].t = 0.1f + 0.05f * float(k % 8);
    }
    const int texts = options.busy ? MAX_POPUPS : 3;
    for (int k = 0; k < texts; ++k) {
        const float a = float(k) * 0.9f;
        spawn_popup(5.0f * std::cos(a), 5.0f * std::sin(a), k % 2 == 0 ? "+2" : "BOUNTY!", SDL_FColor{1, 0.9f, 0.3f, 1},
                    16.0f);
        popups[k].t = 0.05f + 0.03f * float(k % 20);
    }
    spawn_ghost(11, 8.8f, 1.0f, 1.5f, 0.5f);
    ghosts[0].t = 0.3f;
    show_banner("OVERDRIVE", "ring-outs score double", 3.0f);
    banner_start = now - 0.5;
    overdrive_flash = 0.5f;
}

// Back to a client that is connecting, with no snapshot, no slot and no effects.
inline void leave_match()
{
    reset_effects_and_hud_state();
    snapshot_count = 0;
    net_state = NET_CONNECTING;
    my_slot = -1;
    now = 0.0;
}
