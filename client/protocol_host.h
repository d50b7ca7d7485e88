#pragma once
// The host's half of the byte protocol: encoders of the welcome, snapshot, event and
// names messages, and decoders of the client's hello and input. Shares its layout with
// the client's half (wire_format.h), so both sides read the same bytes the same way.
#include <cstddef>
#include <cstdint>

#include "client/wire_format.h"
#include "sim/world.h"

// A client's hello, decoded: the name as a NUL-terminated text of at most 15 characters.
struct HelloMsg {
    char name[HELLO_NAME_FIELD];
};

// A client's input message, decoded: `count` records, newest first.
struct InputMsg {
    int count;
    InputRecord entries[INPUT_MAX_ENTRIES];
};

// One record of a names message.
struct NameEntry {
    uint8_t slot;
    char name[NAME_FIELD_SIZE]; // need not end in a NUL
};

// Each encoder returns the message length, or 0 when the buffer is too small.
size_t encode_welcome(uint8_t slot, uint8_t *out, size_t capacity);
// Every present robot and every non-empty item, fixed-point values rounded to nearest
// and clamped to their fields.
size_t encode_snapshot(const World &world, uint16_t ack, uint8_t *out, size_t capacity);
size_t encode_event(const GameEvent &event, uint8_t *out, size_t capacity);
// At most 255 records; a longer list is refused (0).
size_t encode_names(const NameEntry *entries, int count, uint8_t *out, size_t capacity);

// True when the message is a complete hello; `out` is written only then.
bool decode_hello(const uint8_t *message, size_t len, HelloMsg &out);
// True when the message is a complete input message with 1 to 4 entries whose sequence
// numbers count down by one; `out` is written only then.
bool decode_input(const uint8_t *message, size_t len, InputMsg &out);
