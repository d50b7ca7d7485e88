/*
 * Draws the overlay from the shown snapshot plus client globals such as now, the banner, awards,
 * names and touch state. draw_hud lays out clock, scoreboard, banner, awards, hint and stick
 * outline in that order. One text buffer of HUD_TEXT_SIZE bytes is passed to every helper, and
 * each helper formats into it just before its draw_text call, so no text outlives that call.
 */
#include "client/hud.h"

#include <SDL3/SDL_stdinc.h>

#include <cmath>

#include "client/awards.h"
#include "client/banner.h"
#include "client/client_protocol.h"
#include "client/client_state.h"
#include "client/draw_sink.h"
#include "client/draw_text.h"
#include "client/effects.h"
#include "client/input.h"
#include "client/player_colours.h"
#include "client/scoreboard.h"

namespace {

constexpr int HUD_TEXT_SIZE = 96;
constexpr int32_t HINT_BLASTS = 2; // the hint shows until the third blast
constexpr const char *CONTROLS_HINT = "move: WASD / stick    HOLD space / click / A to magnetize, RELEASE to blast";

// Whole seconds rounded up; a round time from the host that is absurd shows as 0
// instead of overflowing the conversion.
int ceil_seconds(float seconds)
{
    const float up = std::ceil(seconds);
    // A float outside int range makes the conversion undefined; NaN fails both tests and also
    // shows 0.
    return (up > -1.0e9f && up < 1.0e9f) ? static_cast<int>(up) : 0;
}

SDL_FColor with_alpha(const SDL_FColor &c, float a)
{
    return SDL_FColor{c.r, c.g, c.b, a};
}

void draw_clock(float t, float cx, float nowf, char *text)
{
    if (t >= 0.0f) {
        // round_time counts up during a round; 4.2 s left shows 5.
        SDL_snprintf(text, HUD_TEXT_SIZE, "%d", ceil_seconds(ROUND_SECONDS - t));
        // Past OVERDRIVE_SECONDS the clock turns red and pulses between 22 and 30 px.
        if (t < OVERDRIVE_SECONDS) {
            const SDL_FColor colour = {1.0f, 1.0f, 1.0f, 0.9f};
            draw_text(cx, 12.0f, 22.0f, &colour, text, true);
        } else {
            const SDL_FColor colour = {1.0f, 0.4f, 0.3f, 1.0f};
            draw_text(cx, 12.0f, 26.0f + 4.0f * std::sin(10.0f * nowf), &colour, text, true);
            const SDL_FColor label = {1.0f, 0.7f, 0.3f, 0.9f};
            draw_text(cx, 44.0f, 12.0f, &label, "OVERDRIVE x2", true);
        }
    } else if (t < 0.0f) {
        // A negative time counts down to the next round: -2.3 shows 3.
        SDL_snprintf(text, HUD_TEXT_SIZE, "next round in %d", ceil_seconds(-t));
        const SDL_FColor colour = {1.0f, 1.0f, 1.0f, 0.8f};
        draw_text(cx, 14.0f, 16.0f, &colour, text, true);
    }
}

void draw_scoreboard(const Snapshot &shown, char *text)
{
    int32_t order[MAX_PLAYERS];
    // order lists n slots in display order; the leader's row gets the '*' mark.
    const int32_t n = scoreboard_order(shown, order);
    const int32_t leader = find_leader(shown);
    for (int32_t k = 0; k < n; ++k) {
        const int32_t s = order[k];
        const PlayerState &p = shown.players[s];
        SDL_snprintf(text, HUD_TEXT_SIZE, "%c%3d %s%s", s == leader ? '*' : ' ', p.score, names[s],
                     p.super_magnet ? " (super magnet)" : "");
        // The local row is opaque and a point larger.
        const bool mine = is_my_slot(s);
        const SDL_FColor colour = with_alpha(player_colours[s], mine ? 1.0f : 0.7f);
        draw_text(12.0f, 12.0f + 16.0f * static_cast<float>(k), mine ? 13.0f : 12.0f, &colour, text, false);
    }
}

void draw_banner(float cx, float h)
{
    // The banner stays up until banner_end and fades over its last third of a second: 0.1 s left
    // gives alpha 0.3.
    if (!(banner_end > now)) {
        return;
    }
    const float alpha = SDL_min(3.0f * static_cast<float>(banner_end - now), 1.0f);
    // e runs from 1 at banner_start to 0 after 1/6 s; at 1/12 s it is 0.5 and the title is 45 px.
    const float e = 1.0f - 6.0f * static_cast<float>(now - banner_start);
    const float size = e >= 0.0f ? 36.0f * (1.0f + 0.5f * e) : 36.0f; // 54 shrinking to 36
    const SDL_FColor title = {1.0f, 0.95f, 0.6f, alpha};
    draw_text(cx, 0.24f * h, size, &title, banner_title, true);
    if (banner_subtitle[0] != '\0') {
        const SDL_FColor subtitle = {1.0f, 1.0f, 1.0f, 0.85f * alpha};
        draw_text(cx, 0.24f * h + 44.0f, 14.0f, &subtitle, banner_subtitle, true);
    }
}

void draw_awards(float cx, float h, char *text)
{
    for (int32_t k = 0; k < award_count; ++k) {
        const Award &a = awards[k];
        const char *title = award_title(a.category);
        if (title == nullptr) {
            continue;
        }
        // Masking keeps the index inside names and player_colours. A skipped category still uses
        // its row, leaving a gap.
        const int32_t slot = a.slot & 15;
        SDL_snprintf(text, HUD_TEXT_SIZE, "%s: %s (%d %s)", title, names[slot], a.count, award_stat_word(a.category));
        draw_text(cx, 0.24f * h + 80.0f + 22.0f * static_cast<float>(k), 14.0f, &player_colours[slot], text, true);
    }
}

} // namespace

void draw_hud(const Snapshot &shown, int32_t w, int32_t h)
{
    char text[HUD_TEXT_SIZE];
    const float t = shown.round_time;
    const float cx = static_cast<float>(w) * 0.5f;
    const float hf = static_cast<float>(h);
    const float nowf = static_cast<float>(now);

    draw_clock(t, cx, nowf, text);
    draw_scoreboard(shown, text);
    draw_banner(cx, hf);
    if (t < 0.0f) {
        draw_awards(cx, hf, text);
    }
    // The hint stays until the third blast, only while connected, with alpha pulsing between 0.3
    // and 0.9.
    if (my_blasts <= HINT_BLASTS && net_state == NET_CONNECTED) {
        const SDL_FColor colour = {1.0f, 1.0f, 1.0f, 0.6f + 0.3f * std::sin(3.0f * nowf)};
        draw_text(cx, hf - 34.0f, 13.0f, &colour, CONTROLS_HINT, true);
    }
    if (stick_active) {
        // An 80 px square centred on where the stick finger went down, its normalized origin
        // scaled to pixels.
        const SDL_FRect outline = {stick_origin.x * static_cast<float>(w) - 40.0f, stick_origin.y * hf - 40.0f, 80.0f,
                                   80.0f};
        sink_rect(outline, SDL_FColor{1.0f, 1.0f, 1.0f, 0.15f});
    }
}
