#include "client/interpolation.h"

#include "client/client_state.h"
#include "client/prediction.h"
#include "client/snapshots.h"

namespace {

constexpr double DISPLAY_DELAY_TICKS = 3.0; // 100 ms behind the render clock

float lerp(float a, float b, float alpha)
{
    return a + (b - a) * alpha;
}

// Positions between A and B; everything else is B's. Robots that are missing or dead in
// either, and items empty in either, keep B's position.
void blend(const Snapshot &a, const Snapshot &b, float alpha, Snapshot &shown)
{
    shown = b;
    shown.arena_radius = lerp(a.arena_radius, b.arena_radius, alpha);
    for (int k = 0; k < MAX_PLAYERS; ++k) {
        if (a.present[k] && b.present[k] && a.players[k].alive && b.players[k].alive) {
            shown.players[k].x = lerp(a.players[k].x, b.players[k].x, alpha);
            shown.players[k].y = lerp(a.players[k].y, b.players[k].y, alpha);
        }
    }
    for (int k = 0; k < MAX_SCRAP; ++k) {
        if (a.item_state[k] != SCRAP_NONE && b.item_state[k] != SCRAP_NONE) {
            shown.item_x[k] = lerp(a.item_x[k], b.item_x[k], alpha);
            shown.item_y[k] = lerp(a.item_y[k], b.item_y[k], alpha);
        }
    }
}

} // namespace

Snapshot interpolate_snapshots()
{
    const Snapshot *newest = newest_snapshot();
    if (newest == nullptr) {
        return Snapshot{}; // callers show the status screen instead; never read a leftover
    }
    const double t = render_clock - DISPLAY_DELAY_TICKS;
    Snapshot shown = *newest;

    // Newest pair first; nothing is extrapolated, so a time outside every pair shows the
    // newest state.
    const int32_t kept = snapshot_count < SNAPSHOT_RING_SIZE ? snapshot_count : SNAPSHOT_RING_SIZE;
    for (int32_t i = snapshot_count - 2; i >= snapshot_count - kept; --i) {
        const Snapshot &a = snapshots[i & SNAPSHOT_RING_MASK];
        const Snapshot &b = snapshots[(i + 1) & SNAPSHOT_RING_MASK];
        if (static_cast<double>(a.tick) > t || t > static_cast<double>(b.tick)) {
            continue;
        }
        const double span = static_cast<double>(static_cast<uint32_t>(b.tick - a.tick));
        const float alpha = static_cast<float>((t - static_cast<double>(a.tick)) / span);
        blend(a, b, alpha, shown);
        break;
    }

    substitute_local_player(shown);
    return shown;
}

void substitute_local_player(Snapshot &shown)
{
    if (my_slot < 0 || my_slot >= MAX_PLAYERS || !prediction_valid || !shown.present[my_slot]) {
        return;
    }
    const PlayerState &host = shown.players[my_slot];
    PlayerState p = predicted_me;
    p.x = predicted_me.x + correction.x;
    p.y = predicted_me.y + correction.y;
    p.super_magnet = host.super_magnet;
    p.scrap_held = host.scrap_held;
    p.score = host.score;

    const float dx = p.x - host.x;
    const float dy = p.y - host.y;
    for (int k = 0; k < MAX_SCRAP; ++k) {
        if (shown.item_state[k] == SCRAP_HELD && shown.item_owner[k] == my_slot) {
            shown.item_x[k] += dx;
            shown.item_y[k] += dy;
        }
    }
    shown.players[my_slot] = p;
}
