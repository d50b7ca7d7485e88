/*
 * Draws one scrap item under a temporary zoom. draw_scrap reads the item's state and position from
 * the snapshot, and look_for turns the state into a spin rate and colour. It then draws a streak
 * for flying items, a shadow hexagon, and one of three shapes chosen by the index. The view is
 * shared global state, so the saved copy has to be restored after the last draw.
 */
#include "client/draw_scrap.h"

#include <cmath>

#include "client/draw_primitives.h"
#include "client/snapshots.h"
#include "client/view.h"

namespace {

constexpr float SCRAP_ZOOM = 1.2f;
const SDL_FColor STREAK_COLOUR = {1.0f, 0.9f, 0.5f, 0.35f};
const SDL_FColor SHADOW_COLOUR = {0.0f, 0.0f, 0.0f, 0.25f};
const SDL_FColor HOLE_COLOUR = {0.25f, 0.22f, 0.2f, 1.0f};

struct ScrapLook {
    float spin_rate; // rad/s
    SDL_FColor colour;
};

// Any state other than flying or held gets the slow grey look.
ScrapLook look_for(uint8_t state)
{
    switch (state) {
    case SCRAP_FLYING:
        return {18.0f, {1.0f, 0.95f, 0.7f, 1.0f}};
    case SCRAP_HELD:
        return {4.0f, {0.612f, 0.744f, 0.868f, 1.0f}};
    default:
        return {0.3f, {0.72f, 0.74f, 0.78f, 1.0f}};
    }
}

// Flying scrap trails a streak half way back to where the second-newest stored snapshot
// had it; none while that snapshot is missing or has no item there.
void draw_streak(int32_t i, float x, float y)
{
    const Snapshot *previous = previous_snapshot();
    if (previous == nullptr || previous->item_state[i] == SCRAP_NONE) {
        return;
    }
    const float xo = previous->item_x[i];
    const float yo = previous->item_y[i];
    // Drawn before the shadow and the shape, so the item lies on top of its streak. The width is
    // 0.24 world units.
    draw_line((x + xo) / 2.0f, (y + yo) / 2.0f, x, y, 0.24f, &STREAK_COLOUR);
}

void draw_shape(int32_t i, float x, float y, float d, const SDL_FColor &c)
{
    // The index alone fixes the shape: item 7 gives 7 % 3 = 1, a nut.
    switch (i % 3) {
    case 0: { // bolt
        const float dx = 0.22f * std::cos(d);
        const float dy = 0.22f * std::sin(d);
        draw_line(x - dx, y - dy, x + dx, y + dy, 0.11f, &c);
        const SDL_FColor head = {c.r * 0.85f, c.g * 0.85f, c.b * 0.85f, c.a};
        draw_hexagon(x - dx, y - dy, 0.12f, d, &head);
        break;
    }
    case 1: // nut
        draw_hexagon(x, y, 0.2f, d, &c);
        draw_ellipse(x, y, 0.09f, 0.09f, 0.0f, &HOLE_COLOUR);
        break;
    default: { // gear: two octagons offset by half a tooth
        // Averages the state colour with the tone (0.8, 0.6, 0.3).
        const SDL_FColor brass = {(c.r + 0.8f) / 2.0f, (c.g + 0.6f) / 2.0f, (c.b + 0.3f) / 2.0f, c.a};
        draw_octagon(x, y, 0.23f, d, &brass);
        // 0.39 rad is about half the octagon's corner spacing of pi/4, so the second octagon's
        // corners fall between the first one's.
        draw_octagon(x, y, 0.23f, d + 0.39f, &brass);
        draw_ellipse(x, y, 0.08f, 0.08f, 0.0f, &HOLE_COLOUR);
        break;
    }
    }
}

} // namespace

void draw_scrap(const Snapshot &shown, int32_t i, float t)
{
    // An out-of-range index returns before the zoom, so the view is untouched.
    if (i < 0 || i >= MAX_SCRAP) {
        return;
    }
    const uint8_t state = shown.item_state[i];
    const float x = shown.item_x[i];
    const float y = shown.item_y[i];
    const View saved = zoom_view_about(x, y, SCRAP_ZOOM);
    const ScrapLook look = look_for(state);
    // The 1.3 * i phase staggers the items. At t = 0, item 2 starts at 2.6 rad and then turns at
    // its state's rate.
    const float d = 1.3f * float(i) + look.spin_rate * t;
    if (state == SCRAP_FLYING) {
        draw_streak(i, x, y);
    }
    draw_hexagon(x + 0.05f, y + 0.07f, 0.22f, d, &SHADOW_COLOUR);
    draw_shape(i, x, y, d, look.colour);
    // Restores the view zoom_view_about replaced. Without this line, every later draw in the frame
    // would stay zoomed.
    view = saved;
}
