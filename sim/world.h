// Match records and constants shared by the host's world step and the
// client's prediction and drawing. Plain data: fixed tables, no pointers
// between records (robots and scrap refer to each other by slot and index).
#pragma once

#include <cstdint>

// --- Table sizes and identifiers -------------------------------------------
constexpr int MAX_PLAYERS = 16;    // player slots 0..15
constexpr int MAX_SCRAP = 32;      // scrap item slots 0..31
constexpr uint8_t NO_PLAYER = 255; // no owner, hitter, knocker or winner
constexpr int MAX_EVENTS = 96;     // capacity of one EventList

// --- Time --------------------------------------------------------------------
constexpr int TICK_RATE = 30;              // world steps a second
constexpr float TICK_DT = 0.033333335f;    // float nearest 1/30 s; every timer uses it
constexpr float ROUND_SECONDS = 90.0f;     // length of play in a round
constexpr float OVERDRIVE_SECONDS = 75.0f; // ring-outs score double from here
constexpr float COUNTDOWN_SECONDS = 7.0f;  // countdown before play
constexpr float CREDIT_SECONDS = 3.5f;     // how long a knock keeps its hitter credited
constexpr float RESPAWN_SECONDS = 1.6f;    // a fallen robot's wait

// --- Distances, world units ----------------------------------------------------
constexpr float ARENA_START_RADIUS = 12.0f;
constexpr float ARENA_END_RADIUS = 4.5f;
constexpr float MAGNET_RADIUS = 4.0f;
constexpr float SUPER_MAGNET_RADIUS = 5.8f; // catch-up bonus reach
constexpr float BLAST_RADIUS = 3.6f;        // on robots and on free scrap
constexpr float CONTACT_DISTANCE = 1.2f;    // centre distance at which robots touch
constexpr float HOLD_RADIUS = 0.85f;        // orbit of held scrap, launch point of a blast
constexpr float RING_OUT_MARGIN = 0.18f;    // beyond the rim by this much a robot falls
constexpr float SCRAP_CULL_MARGIN = 0.6f;   // beyond the rim by this much scrap vanishes

// --- Scrap and randomness -------------------------------------------------------
constexpr int MAX_HELD_SCRAP = 6;              // most items one robot holds
constexpr int START_SCRAP = 22;                // scattered at set-up and each round start
constexpr uint32_t DEFAULT_SEED = 0x9e3779b9u; // used when set-up is given seed 0

constexpr uint8_t BUTTON_MAGNET = 1; // bit 0 of InputRecord::buttons

enum ScrapState : uint8_t {
    SCRAP_NONE = 0,   // empty item slot
    SCRAP_FREE = 1,   // lying on the disc
    SCRAP_HELD = 2,   // orbiting its owner
    SCRAP_FLYING = 3, // launched by its owner's blast
};

enum EventKind : uint8_t {
    EVENT_BLAST = 1,
    EVENT_HIT = 2,
    EVENT_RING_OUT = 3,
    EVENT_BOUNTY = 4,
    EVENT_LATCH = 5,
    EVENT_OVERHEAT = 6,
    EVENT_OVERDRIVE = 7,
    EVENT_ROUND_OVER = 8,
    EVENT_ROUND_START = 9,
    EVENT_AWARD = 10,
};

enum AwardCategory : uint8_t {
    AWARD_RING_OUTS = 0,
    AWARD_HITS = 1,
    AWARD_SELF_OUTS = 2,
    AWARD_OVERHEATS = 3,
};
constexpr int AWARD_CATEGORY_COUNT = 4;

struct PlayerState {
    uint8_t present;      // slot belongs to a connected player
    uint8_t alive;        // on the disc
    uint8_t spare_flag;   // carried through snapshots, never read by the rules
    uint8_t charging;     // magnet on
    uint8_t super_magnet; // catch-up bonus
    uint8_t slot;         // own slot, filled by the client
    uint8_t scrap_held;   // 0..MAX_HELD_SCRAP
    float x, y;
    float vx, vy;
    float aim_x, aim_y;  // unit facing
    float charge_time;   // s
    float cooldown;      // s, blocks starting a charge
    float stun;          // s, blocks steering and charging
    float respawn_timer; // s
    float blast_power;   // power released this tick, 0 for none
    int16_t score;
    uint8_t last_hitter; // slot credited for a fall, or NO_PLAYER
    float last_hit_time; // round_time of that credit
    uint8_t ring_outs;   // award counters, 8 bits, wrap
    uint8_t self_outs;
    uint8_t hits;
    uint8_t overheats;
};

struct ScrapItem {
    uint8_t state; // ScrapState
    uint8_t owner; // holder or launcher; meaningful only while held or flying
    float x, y;
    float vx, vy;
    float age; // s since spawn or launch
};

struct InputRecord {
    uint16_t seq;    // wrapping; the simulation ignores it
    int8_t move_x;   // stick x * 127, + right
    int8_t move_y;   // stick y * 127, + down
    uint8_t buttons; // BUTTON_MAGNET
};

struct GameEvent {
    uint8_t kind; // EventKind
    uint8_t a;
    uint8_t b;
    float x;
    float y;
};

// Appended to by the rules, never emptied by them; the owner clears it.
struct EventList {
    GameEvent events[MAX_EVENTS];
    int32_t count;
};

struct World {
    uint32_t tick;    // steps taken, wraps
    float round_time; // s: -7..0 countdown, 0..90 play
    float arena_radius;
    float spawn_timer; // s to the next scrap spawn
    uint32_t rng;      // xorshift32 state, never 0
    PlayerState players[MAX_PLAYERS];
    ScrapItem items[MAX_SCRAP];
};

// A robot on the disc: present and alive.
bool is_live(const PlayerState &robot);

// Magnet reach of a robot.
float magnet_radius(const PlayerState &robot);

// The distance to a point (dx, dy) away when it lies within `reach` and no nearer than
// `min_distance`; negative otherwise. Points clearly out of reach skip the square root.
float distance_in_reach(float dx, float dy, float reach, float min_distance);

// Disc radius for a round time: 12 until play starts, shrinking with the
// square of the time to 4.5 at the end of the round.
float arena_radius_for_time(float round_time);

// Appends one event; drops it when there is no list or the list is full.
void emit_event(EventList *events, uint8_t kind, uint8_t a, uint8_t b, float x, float y);
