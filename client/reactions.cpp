/*
 * Turns each game event from the host into local feedback: particles, shock rings, ghosts, popups,
 * banners, sounds, screen shake, flashes, hitstop, gamepad rumble and award entries.
 * handle_game_event picks a handler by event kind. Each handler compares the event's slots a and b
 * with the local slot, then adds to or sets shared client state such as shake, flash, hitstop and
 * my_blasts. Slot bytes are masked to four bits wherever they index the name, colour or snapshot
 * tables here.
 */
#include "client/reactions.h"

#include <SDL3/SDL_stdinc.h>

#include "client/awards.h"
#include "client/banner.h"
#include "client/client_hooks.h"
#include "client/client_protocol.h"
#include "client/client_state.h"
#include "client/effects.h"
#include "client/input.h"
#include "client/player_colours.h"
#include "client/snapshots.h"

namespace {

constexpr const char *IMPACT_WORDS[] = {"POW!", "CLANK!", "BONK!", "ZAP!", "WHAM!"};
// Must equal the number of entries in IMPACT_WORDS, since on_hit draws an index below it.
constexpr int IMPACT_WORD_COUNT = 5;
constexpr int REACTION_TEXT_SIZE = 64;
constexpr uint16_t FULL_RUMBLE = 65535;
constexpr int32_t FEW_BLASTS = 3; // the beginner's subtitle shows below this

constexpr SDL_FColor BLAST_RING = {0.725f, 0.875f, 1.0f, 1.0f};
constexpr SDL_FColor BLAST_SPARKS = {0.8f, 0.9f, 1.0f, 1.0f};
constexpr SDL_FColor HIT_SPARKS = {1.0f, 0.95f, 0.6f, 1.0f};
constexpr SDL_FColor WHITE = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr SDL_FColor IMPACT_TEXT = {1.0f, 0.95f, 0.5f, 1.0f};
constexpr SDL_FColor RED_FLASH = {1.0f, 0.3f, 0.3f, 1.0f};
constexpr SDL_FColor MY_POINTS = {0.6f, 1.0f, 0.6f, 1.0f};
constexpr SDL_FColor GOLD = {1.0f, 0.85f, 0.2f, 1.0f};
constexpr SDL_FColor LATCH_SPARKS = {0.45f, 0.75f, 1.0f, 1.0f};
constexpr SDL_FColor SMOKE = {0.6f, 0.6f, 0.6f, 0.8f};
constexpr SDL_FColor OVERHEAT_SPARKS = {1.0f, 0.5f, 0.1f, 1.0f};
constexpr SDL_FColor OVERHEAT_TEXT = {1.0f, 0.5f, 0.2f, 1.0f};

bool is_me(uint8_t slot)
{
    return is_my_slot(slot);
}

const char *name_of(uint8_t slot)
{
    // Masking with 15 keeps any slot byte inside the table: a slot byte of 17, for example, reads
    // entry 1.
    return names[slot & 15];
}

SDL_FColor colour_of(uint8_t slot)
{
    return player_colours[slot & 15];
}

// A pitch jittered between lo and hi times its base, from one random draw.
float jitter(float lo, float hi)
{
    // Example: jitter(0.9f, 1.1f) with a draw of 0.5 gives 1.0, the unaltered pitch.
    return lo + client_hooks.randf() * (hi - lo);
}

// The count travels as a float from the host: truncated towards zero, and a value that
// is not a number or lies outside 32 bits becomes 0 rather than an undefined conversion.
int32_t count_from_host(float x)
{
    // Example: 3.9f gives 3 and -2.5f gives -2, while a NaN fails both comparisons and gives 0.
    return (x > -2147483648.0f && x < 2147483648.0f) ? static_cast<int32_t>(x) : 0;
}

void rumble(uint16_t low, uint16_t high, uint32_t ms)
{
    // Without a gamepad the rumble request is dropped, but the event still plays its sound and
    // effects.
    if (gamepad != nullptr) {
        client_hooks.rumble(gamepad, low, high, ms);
    }
}

void on_blast(const GameEvent &e)
{
    // b carries the blast strength from 0 to 255, scaled to s in 0..1. Example: b=255 spawns 30
    // particles and b=0 spawns 10.
    const float s = static_cast<float>(e.b) / 255.0f;
    spawn_shock_ring(e.x, e.y, 3.6f, BLAST_RING);
    spawn_particles(static_cast<int32_t>(10.0f + 20.0f * s), e.x, e.y, 8.0f * s + 6.0f, 0.35f, 0.09f, BLAST_SPARKS);
    const bool mine = is_me(e.a);
    // Loudness follows strength: the local blast plays at 0.45 to 0.9, anyone else's at 0.2 to
    // 0.4. Before the jitter, pitch falls from 1.2 to 0.9 as s rises.
    const float gain = (mine ? 0.9f : 0.4f) * (0.5f * s + 0.5f);
    client_hooks.play_sfx(SFX_BLAST, gain, (1.2f - 0.3f * s) * jitter(0.92f, 1.08f));
    if (mine) {
        // Counts the local player's blasts; on_round_start drops the how-to subtitle once this
        // reaches FEW_BLASTS.
        my_blasts += 1;
        // Shake accumulates across events: a full-strength local blast adds 0.49, and a
        // full-strength distant one adds 0.168.
        shake += (0.4f + s) * 0.35f;
        // The low motor scales with strength, reaching 39321 at full strength, while the high
        // motor stays fixed.
        rumble(static_cast<uint16_t>(s * 0.6f * 65535.0f), 19660, 120);
    } else {
        shake += (0.4f + s) * 0.12f;
    }
}

void on_hit(const GameEvent &e)
{
    spawn_particles(14, e.x, e.y, 8.0f, 0.3f, 0.1f, HIT_SPARKS);
    // a is the attacker and b the one hit, as the branches below treat them.
    const bool involved = is_me(e.a) || is_me(e.b);
    client_hooks.play_sfx(SFX_HIT, involved ? 0.9f : 0.35f, jitter(0.85f, 1.15f));
    // Being hit brings the heavier shake, a wobble, a white flash and a longer freeze.
    if (is_me(e.b)) {
        shake += 0.5f;
        hit_wobble = 1.0f;
        hitstop = 0.07f;
        flash = 0.25f;
        flash_colour = WHITE;
        rumble(52428, 39321, 160);
    }
    if (is_me(e.a)) {
        // SDL_rand(n) returns 0 to n-1, so the index stays within the five words.
        spawn_popup(e.x, e.y - 0.6f, IMPACT_WORDS[SDL_rand(IMPACT_WORD_COUNT)], IMPACT_TEXT, 18.0f);
        hitstop = 0.04f; // set, not added: the attacker's freeze is the shorter one
    }
}

void on_ring_out(const GameEvent &e)
{
    // Before the first snapshot there is no record to read: no drift, points as in play.
    const Snapshot *newest = newest_snapshot();
    float vx = 0.0f;
    float vy = 0.0f;
    // The fallen robot's velocity in the newest snapshot, halved, sets how its ghost drifts off.
    if (newest != nullptr && newest->present[e.a & 15]) {
        vx = newest->players[e.a & 15].vx * 0.5f;
        vy = newest->players[e.a & 15].vy * 0.5f;
    }
    spawn_ghost(e.a, e.x, e.y, vx, vy);
    spawn_particles(30, e.x, e.y, 6.0f, 0.8f, 0.16f, colour_of(e.a));
    const bool involved = is_me(e.a) || is_me(e.b);
    client_hooks.play_sfx(SFX_RING_OUT, involved ? 1.0f : 0.45f, jitter(0.95f, 1.05f));
    shake += involved ? 0.7f : 0.25f;

    char text[REACTION_TEXT_SIZE];
    if (is_me(e.a)) {
        flash = 0.5f;
        flash_colour = RED_FLASH;
        // A knocker slot of MAX_PLAYERS or more means nobody pushed, so the fall is reported as
        // the player's own.
        if (e.b >= MAX_PLAYERS) {
            SDL_strlcpy(text, "you fell off! -1", sizeof text);
        } else {
            SDL_snprintf(text, sizeof text, "knocked off by %s", name_of(e.b));
        }
        show_banner("OOPS!", text, 1.6f);
        rumble(FULL_RUMBLE, 13107, 300);
    }
    if (is_me(e.b)) {
        // The local knocker's popup shows 6 once the newest snapshot's round time reaches
        // OVERDRIVE_SECONDS and 3 otherwise; with no snapshot it shows 3.
        const bool overdrive = newest != nullptr && newest->round_time >= OVERDRIVE_SECONDS;
        SDL_snprintf(text, sizeof text, "+%d", overdrive ? 6 : 3);
        spawn_popup(e.x, e.y - 0.4f, text, MY_POINTS, 26.0f);
        SDL_snprintf(text, sizeof text, "you knocked off %s", name_of(e.a));
        show_banner("RING OUT!", text, 1.4f);
    } else if (e.b < MAX_PLAYERS) {
        spawn_popup(e.x, e.y - 0.4f, "+3", colour_of(e.b), 16.0f);
    }
}

void on_bounty(const GameEvent &e)
{
    spawn_particles(40, e.x, e.y, 9.0f, 1.0f, 0.14f, GOLD);
    // b is the one who took the bounty and a the leader dethroned, as the banner text names them.
    if (is_me(e.b)) {
        show_banner("BOUNTY!", "you dethroned the leader: +2", 1.8f);
    } else {
        char text[REACTION_TEXT_SIZE];
        SDL_snprintf(text, sizeof text, "%s dethroned %s", name_of(e.b), name_of(e.a));
        show_banner("BOUNTY!", text, 1.4f);
    }
}

void on_latch(const GameEvent &e)
{
    spawn_particles(4, e.x, e.y, 2.0f, 0.2f, 0.06f, LATCH_SPARKS);
    // Only the local robot's latch is heard; every latch still gets its sparks.
    if (is_me(e.a)) {
        client_hooks.play_sfx(SFX_LATCH, 0.35f, jitter(0.9f, 1.3f));
    }
}

void on_overheat(const GameEvent &e)
{
    const bool mine = is_me(e.a);
    spawn_particles(24, e.x, e.y, 3.0f, 1.2f, 0.22f, SMOKE);
    spawn_particles(12, e.x, e.y, 6.0f, 0.4f, 0.08f, OVERHEAT_SPARKS);
    client_hooks.play_sfx(SFX_OVERHEAT, mine ? 0.9f : 0.35f, 1.0f);
    // The popup shows for every overheat and is larger for the local robot.
    spawn_popup(e.x, e.y - 0.8f, "OVERHEAT!", OVERHEAT_TEXT, mine ? 20.0f : 12.0f);
    if (mine) {
        shake += 0.4f;
        rumble(19660, 58981, 400);
        show_banner("OVERHEAT!", "don't hold too long!", 1.5f);
    }
}

void on_overdrive()
{
    show_banner("OVERDRIVE!", "double points!", 2.0f);
    client_hooks.play_sfx(SFX_ROUND, 0.7f, 1.5f);
    // Starts the overdrive flash at full strength.
    overdrive_flash = 1.0f;
}

void on_round_over(const GameEvent &e)
{
    clear_awards(); // this round's awards arrive next
    char title[REACTION_TEXT_SIZE];
    // The local win is tested first; a winner slot of MAX_PLAYERS or more means the round ended
    // with no winner.
    if (is_me(e.a)) {
        SDL_strlcpy(title, "YOU WIN!", sizeof title);
    } else if (e.a >= MAX_PLAYERS) {
        SDL_strlcpy(title, "Round over", sizeof title);
    } else {
        SDL_snprintf(title, sizeof title, "%s wins!", name_of(e.a));
    }
    show_banner(title, "", 7.0f);
    client_hooks.play_sfx(SFX_ROUND, 0.8f, 1.0f);
}

void on_round_start()
{
    // Awards are cleared at the start of a round as well as at its end.
    clear_awards();
    // Nothing here resets my_blasts, so the subtitle stays away once three blasts have been made.
    show_banner("GO!", my_blasts < FEW_BLASTS ? "hold to magnetize, release to blast" : "", 1.6f);
    client_hooks.play_sfx(SFX_ROUND, 0.6f, 1.25f);
}

} // namespace

void handle_game_event(const GameEvent &event)
{
    // Each kind maps to one handler, and overdrive and round start use none of the event's fields.
    switch (event.kind) {
    case EVENT_BLAST:
        on_blast(event);
        break;
    case EVENT_HIT:
        on_hit(event);
        break;
    case EVENT_RING_OUT:
        on_ring_out(event);
        break;
    case EVENT_BOUNTY:
        on_bounty(event);
        break;
    case EVENT_LATCH:
        on_latch(event);
        break;
    case EVENT_OVERHEAT:
        on_overheat(event);
        break;
    case EVENT_OVERDRIVE:
        on_overdrive();
        break;
    case EVENT_ROUND_OVER:
        on_round_over(event);
        break;
    case EVENT_ROUND_START:
        on_round_start();
        break;
    case EVENT_AWARD:
        // An award passes a and b straight through and turns the float x into a whole count.
        append_award(event.a, event.b, count_from_host(event.x));
        break;
    default:
        break; // unknown kinds change nothing
    }
}
