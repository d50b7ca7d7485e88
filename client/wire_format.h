#pragma once
// Byte layout of the data-channel messages that client and host exchange. Both sides'
// encoders and decoders take their sizes, bits and fixed-point scales from here.
// Every multi-byte value is little-endian; no field is aligned or padded.
#include <cstddef>
#include <cstdint>

// First byte of every message.
enum MsgType : uint8_t {
    MSG_HELLO = 0x01,   // client to host, "reliable"
    MSG_INPUT = 0x02,   // client to host, "fast"
    MSG_WELCOME = 0x40, // host to client, either channel
    MSG_SNAPSHOT = 0x41,
    MSG_EVENT = 0x42,
    MSG_NAMES = 0x43,
};

// Hello: type, a marker byte that is always 2, then the name in a zero-filled field.
constexpr size_t HELLO_MSG_SIZE = 18;
constexpr uint8_t HELLO_MARKER = 2;
constexpr size_t HELLO_NAME_FIELD = 16; // at most 15 characters and a NUL go out

// Input: type, count, then count entries of seq (u16), move x, move y (i8), buttons (u8),
// newest first, each one sequence number older than the one before.
constexpr size_t INPUT_HEADER_SIZE = 2;
constexpr size_t INPUT_ENTRY_SIZE = 5;
constexpr int INPUT_MAX_ENTRIES = 4; // each input goes out four times, covering three losses
constexpr size_t INPUT_MSG_MAX_SIZE = INPUT_HEADER_SIZE + INPUT_ENTRY_SIZE * INPUT_MAX_ENTRIES;

constexpr size_t WELCOME_MSG_SIZE = 2;

// Snapshot: type, tick (u32), ack (u16), round time (f32), arena radius (f32),
// player count, players, item count, items.
constexpr size_t SNAPSHOT_HEADER_SIZE = 16; // up to and including the player count
constexpr size_t SNAPSHOT_PLAYER_SIZE = 17;
constexpr size_t SNAPSHOT_ITEM_SIZE = 6;
constexpr size_t SNAPSHOT_MSG_MAX_SIZE = SNAPSHOT_HEADER_SIZE + SNAPSHOT_PLAYER_SIZE * 16 + 1 + SNAPSHOT_ITEM_SIZE * 32;

constexpr size_t EVENT_MSG_SIZE = 12;

// Names: type, count, then count records of a slot byte and a 16-byte name that need
// not end in a NUL.
constexpr size_t NAMES_HEADER_SIZE = 2;
constexpr size_t NAME_FIELD_SIZE = 16;
constexpr size_t NAME_RECORD_SIZE = 1 + NAME_FIELD_SIZE;
constexpr size_t NAMES_MSG_MAX_SIZE = NAMES_HEADER_SIZE + NAME_RECORD_SIZE * 16;

// Slot bytes from the host are cut to 4 bits so they never index past the 16 slots.
constexpr uint8_t SLOT_MASK = 0x0F;

// Player entry flags.
constexpr uint8_t PLAYER_FLAG_ALIVE = 0x01;
constexpr uint8_t PLAYER_FLAG_SPARE = 0x02;
constexpr uint8_t PLAYER_FLAG_CHARGING = 0x04;
constexpr uint8_t PLAYER_FLAG_SUPER_MAGNET = 0x08;

// Item entry: index in bits 0-5, scrap state in bits 6-7.
constexpr uint8_t ITEM_INDEX_MASK = 0x3F;
constexpr int ITEM_STATE_SHIFT = 6;

// Fixed-point scales of the snapshot.
constexpr float HUNDREDTHS_PER_UNIT = 100.0f; // positions and velocities
constexpr float BYTE_FULL_SCALE = 255.0f;     // timers as a share of their range
constexpr float CHARGE_TIME_RANGE = 3.0f;     // seconds at byte 255
constexpr float COOLDOWN_RANGE = 2.0f;
constexpr float STUN_RANGE = 2.0f;
constexpr float AIM_STEPS_PER_TURN = 256.0f;
constexpr float AIM_TURN_PER_STEP = 0.00390625f; // 1/256
constexpr float FULL_TURN_RADIANS = 6.2831855f;  // 2 pi as the nearest float
