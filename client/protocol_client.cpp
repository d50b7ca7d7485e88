/*
 * Turns the client's outgoing hello and input into bytes, and turns the host's welcome, event,
 * names and snapshot messages back into records. Encoders fill a caller buffer through a MsgWriter
 * and return its length. Decoders take a MsgReader whose first read is the message's first field,
 * and they read fields in the same order the host's encoders write them. Only decode_snapshot
 * checks reader.failed and hands out its result conditionally; the other decoders return whatever
 * the reader yields.
 */
#include "client/protocol_client.h"

#include <cstring>

#include "client/msg_writer.h"
#include "client/wire_fixed.h"

size_t encode_hello(const char *name, uint8_t out[HELLO_MSG_SIZE])
{
    // Zeroing first leaves every byte past the name at 0, so a short or null name still gives a
    // full fixed-size message.
    std::memset(out, 0, HELLO_MSG_SIZE);
    out[0] = MSG_HELLO;
    out[1] = HELLO_MARKER;
    if (name != nullptr) {
        // Bounded and always terminated: the field's last byte stays 0.
        std::memcpy(out + 2, name, strnlen(name, HELLO_NAME_FIELD - 1));
    }
    return HELLO_MSG_SIZE;
}

size_t encode_input(const InputRecord *newest_first, int count, uint8_t *out, size_t capacity)
{
    // The count goes out as one byte and decode_input refuses any count outside 1 to
    // INPUT_MAX_ENTRIES, so such counts stop here with nothing written.
    if (count < 1 || count > INPUT_MAX_ENTRIES) {
        return 0;
    }
    MsgWriter writer = msg_writer_over(out, capacity);
    msg_write_u8(writer, MSG_INPUT);
    msg_write_u8(writer, static_cast<uint8_t>(count));
    for (int k = 0; k < count; ++k) {
        const InputRecord &rec = newest_first[k];
        // Records go out in the caller's order, and the host requires each seq to be one below the
        // one before it.
        msg_write_u16(writer, rec.seq);
        // A signed axis travels as its two's-complement byte: -1 goes out as 255, and decode_input
        // casts it back to int8_t.
        msg_write_u8(writer, static_cast<uint8_t>(rec.move_x));
        msg_write_u8(writer, static_cast<uint8_t>(rec.move_y));
        msg_write_u8(writer, rec.buttons);
    }
    return msg_writer_length(writer);
}

int decode_welcome(MsgReader &reader)
{
    const uint8_t slot = msg_read_u8(reader);
    // Slot bytes from MAX_PLAYERS up mean no slot, so only a non-negative result may index the
    // player tables.
    return slot < MAX_PLAYERS ? slot : -1;
}

GameEvent decode_event(MsgReader &reader)
{
    GameEvent event{};
    // The field order kind, a, b, x, y is the order encode_event writes on the host.
    event.kind = msg_read_u8(reader);
    event.a = msg_read_u8(reader);
    event.b = msg_read_u8(reader);
    event.x = msg_read_f32(reader);
    event.y = msg_read_f32(reader);
    return event;
}

void decode_names(MsgReader &reader, char names[MAX_PLAYERS][NAME_TEXT_SIZE])
{
    // Every announced record is applied, also after the reader ran out: such records
    // read as slot 0 with an empty name.
    const int count = msg_read_u8(reader);
    for (int k = 0; k < count; ++k) {
        // Masking keeps any slot byte inside the table, and a later record for the same slot
        // overwrites an earlier one.
        const int slot = msg_read_u8(reader) & SLOT_MASK;
        msg_read_bytes(reader, names[slot], NAME_FIELD_SIZE);
        // The field carries NAME_FIELD_SIZE bytes with no guaranteed NUL, so the table's extra
        // byte terminates it.
        names[slot][NAME_FIELD_SIZE] = '\0';
    }
}

static PlayerState read_snapshot_player(MsgReader &reader, int slot)
{
    PlayerState p{};
    const uint8_t flags = msg_read_u8(reader);
    // The caller reads the slot byte, and present is set unconditionally because only listed
    // robots appear in a snapshot.
    p.present = 1;
    p.slot = static_cast<uint8_t>(slot);
    // Each flag bit becomes its own 0/1 field, which undoes player_flags on the host.
    p.alive = (flags & PLAYER_FLAG_ALIVE) ? 1 : 0;
    p.spare_flag = (flags & PLAYER_FLAG_SPARE) ? 1 : 0;
    p.charging = (flags & PLAYER_FLAG_CHARGING) ? 1 : 0;
    p.super_magnet = (flags & PLAYER_FLAG_SUPER_MAGNET) ? 1 : 0;
    p.x = units_from_hundredths(msg_read_i16(reader));
    p.y = units_from_hundredths(msg_read_i16(reader));
    p.vx = units_from_hundredths(msg_read_i16(reader));
    p.vy = units_from_hundredths(msg_read_i16(reader));
    aim_from_byte(msg_read_u8(reader), p.aim_x, p.aim_y);
    p.scrap_held = msg_read_u8(reader);
    // Each timer comes as one byte scaled against its own range constant, in the order
    // write_snapshot_player emits them.
    p.charge_time = seconds_from_byte(msg_read_u8(reader), CHARGE_TIME_RANGE);
    p.cooldown = seconds_from_byte(msg_read_u8(reader), COOLDOWN_RANGE);
    p.stun = seconds_from_byte(msg_read_u8(reader), STUN_RANGE);
    p.score = msg_read_i16(reader);
    return p;
}

bool decode_snapshot(MsgReader &reader, Snapshot &out, uint16_t &ack)
{
    // Decoded into a zeroed local record and handed out only when complete.
    Snapshot s{};
    s.tick = msg_read_u32(reader);
    const uint16_t read_ack = msg_read_u16(reader);
    s.round_time = msg_read_f32(reader);
    s.arena_radius = msg_read_f32(reader);

    const int player_count = msg_read_u8(reader);
    // Once the reader fails the loops stop early, since the whole result is dropped below anyway.
    for (int k = 0; k < player_count && !reader.failed; ++k) {
        const int slot = msg_read_u8(reader) & SLOT_MASK;
        s.players[slot] = read_snapshot_player(reader, slot);
        s.present[slot] = 1;
    }

    const int item_count = msg_read_u8(reader);
    for (int k = 0; k < item_count && !reader.failed; ++k) {
        const uint8_t index_state = msg_read_u8(reader);
        const uint8_t owner = msg_read_u8(reader);
        const float x = units_from_hundredths(msg_read_i16(reader));
        const float y = units_from_hundredths(msg_read_i16(reader));
        // The index sits in the low bits and the state from ITEM_STATE_SHIFT up, which is how
        // encode_snapshot packs them.
        const int index = index_state & ITEM_INDEX_MASK;
        if (index >= MAX_SCRAP) {
            continue; // read and skipped: no host value indexes past the item table
        }
        s.item_state[index] = static_cast<uint8_t>(index_state >> ITEM_STATE_SHIFT);
        s.item_owner[index] = owner;
        s.item_x[index] = x;
        s.item_y[index] = y;
    }

    // A short field anywhere leaves out and ack as they were, so the caller keeps its previous
    // snapshot.
    if (reader.failed) {
        return false;
    }
    out = s;
    ack = read_ack;
    return true;
}
