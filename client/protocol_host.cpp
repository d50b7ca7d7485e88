/*
 * Builds the host's outgoing welcome, snapshot, event and names messages, and checks and decodes
 * the clients' hello and input messages. Every encoder writes a type byte and then its fields
 * through a MsgWriter over the caller's buffer, and returns msg_writer_length. The decoders first
 * test the type byte and a minimum length, then read through a MsgReader. They copy into the
 * caller's record only after the whole message has read without failure. protocol_client.cpp reads
 * the fields back in the order they are written here.
 */
#include "client/protocol_host.h"

#include <cstring>

#include "client/msg_reader.h"
#include "client/msg_writer.h"
#include "client/wire_fixed.h"

size_t encode_welcome(uint8_t slot, uint8_t *out, size_t capacity)
{
    MsgWriter writer = msg_writer_over(out, capacity);
    msg_write_u8(writer, MSG_WELCOME);
    msg_write_u8(writer, slot);
    return msg_writer_length(writer);
}

static uint8_t player_flags(const PlayerState &p)
{
    // Each set boolean becomes one bit, so the client restores all four from a single byte.
    uint8_t flags = 0;
    if (p.alive)
        flags |= PLAYER_FLAG_ALIVE;
    if (p.spare_flag)
        flags |= PLAYER_FLAG_SPARE;
    if (p.charging)
        flags |= PLAYER_FLAG_CHARGING;
    if (p.super_magnet)
        flags |= PLAYER_FLAG_SUPER_MAGNET;
    return flags;
}

static void write_snapshot_player(MsgWriter &writer, int slot, const PlayerState &p)
{
    // The slot goes first so the client knows where to place the record before reading its fields.
    msg_write_u8(writer, static_cast<uint8_t>(slot));
    msg_write_u8(writer, player_flags(p));
    msg_write_i16(writer, hundredths_from_units(p.x));
    msg_write_i16(writer, hundredths_from_units(p.y));
    msg_write_i16(writer, hundredths_from_units(p.vx));
    msg_write_i16(writer, hundredths_from_units(p.vy));
    msg_write_u8(writer, byte_from_aim(p.aim_x, p.aim_y));
    msg_write_u8(writer, p.scrap_held);
    // Each timer is squeezed into one byte against its own range, in the order
    // read_snapshot_player reads them.
    msg_write_u8(writer, byte_from_seconds(p.charge_time, CHARGE_TIME_RANGE));
    msg_write_u8(writer, byte_from_seconds(p.cooldown, COOLDOWN_RANGE));
    msg_write_u8(writer, byte_from_seconds(p.stun, STUN_RANGE));
    msg_write_i16(writer, p.score);
}

size_t encode_snapshot(const World &world, uint16_t ack, uint8_t *out, size_t capacity)
{
    MsgWriter writer = msg_writer_over(out, capacity);
    msg_write_u8(writer, MSG_SNAPSHOT);
    msg_write_u32(writer, world.tick);
    msg_write_u16(writer, ack);
    msg_write_f32(writer, world.round_time);
    msg_write_f32(writer, world.arena_radius);

    // The count byte comes before the records, so present robots are counted in a first pass.
    // Example: slots 0, 3 and 7 present give a count of 3, followed by those three records in slot
    // order.
    uint8_t player_count = 0;
    for (const PlayerState &p : world.players) {
        player_count += p.present ? 1 : 0;
    }
    msg_write_u8(writer, player_count);
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        if (world.players[slot].present) {
            write_snapshot_player(writer, slot, world.players[slot]);
        }
    }

    uint8_t item_count = 0;
    for (const ScrapItem &item : world.items) {
        // Items are counted the same way, skipping the empty ones, before any item record is
        // written.
        item_count += item.state != SCRAP_NONE ? 1 : 0;
    }
    msg_write_u8(writer, item_count);
    for (int index = 0; index < MAX_SCRAP; ++index) {
        const ScrapItem &item = world.items[index];
        if (item.state == SCRAP_NONE) {
            continue;
        }
        // Index and state share one byte: the state keeps only its low two bits, shifted up by
        // ITEM_STATE_SHIFT, and the index is ORed into the bits below.
        msg_write_u8(writer, static_cast<uint8_t>(index | ((item.state & 3) << ITEM_STATE_SHIFT)));
        msg_write_u8(writer, item.owner);
        msg_write_i16(writer, hundredths_from_units(item.x));
        msg_write_i16(writer, hundredths_from_units(item.y));
    }
    return msg_writer_length(writer);
}

size_t encode_event(const GameEvent &event, uint8_t *out, size_t capacity)
{
    MsgWriter writer = msg_writer_over(out, capacity);
    msg_write_u8(writer, MSG_EVENT);
    msg_write_u8(writer, event.kind);
    msg_write_u8(writer, event.a);
    msg_write_u8(writer, event.b);
    msg_write_f32(writer, event.x);
    msg_write_f32(writer, event.y);
    return msg_writer_length(writer);
}

size_t encode_names(const NameEntry *entries, int count, uint8_t *out, size_t capacity)
{
    // The count is sent as a single byte, so a count below 0 or above 255 returns 0 before
    // anything is written.
    if (count < 0 || count > 255) {
        return 0;
    }
    MsgWriter writer = msg_writer_over(out, capacity);
    msg_write_u8(writer, MSG_NAMES);
    msg_write_u8(writer, static_cast<uint8_t>(count));
    for (int k = 0; k < count; ++k) {
        msg_write_u8(writer, entries[k].slot);
        // Each name goes out as exactly NAME_FIELD_SIZE bytes with no terminator; the client adds
        // its own NUL.
        msg_write_bytes(writer, entries[k].name, NAME_FIELD_SIZE);
    }
    return msg_writer_length(writer);
}

bool decode_hello(const uint8_t *message, size_t len, HelloMsg &out)
{
    // Checking len against the full size first refuses a short hello before any read, and the null
    // and type checks turn away every other message.
    if (message == nullptr || len < HELLO_MSG_SIZE || message[0] != MSG_HELLO) {
        return false;
    }
    // The first read is the marker and the name field follows it, as encode_hello lays them out at
    // offsets 1 and 2.
    MsgReader reader = msg_reader_after_type(message, len);
    msg_read_u8(reader); // marker byte; nothing depends on it
    HelloMsg hello{};
    msg_read_bytes(reader, hello.name, HELLO_NAME_FIELD);
    // A client may fill all 16 bytes; the name stays at most 15 characters.
    hello.name[HELLO_NAME_FIELD - 1] = '\0';
    if (reader.failed) {
        return false;
    }
    // out is assigned only on success, so a refused hello leaves the caller's record as it was.
    out = hello;
    return true;
}

bool decode_input(const uint8_t *message, size_t len, InputMsg &out)
{
    // This length check is only a minimum; records cut short are caught through reader.failed
    // after the loop.
    if (message == nullptr || len < INPUT_HEADER_SIZE || message[0] != MSG_INPUT) {
        return false;
    }
    MsgReader reader = msg_reader_after_type(message, len);
    InputMsg msg{};
    msg.count = msg_read_u8(reader);
    // The count is checked before the loop, so entries is never indexed past INPUT_MAX_ENTRIES.
    if (msg.count < 1 || msg.count > INPUT_MAX_ENTRIES) {
        return false;
    }
    for (int k = 0; k < msg.count; ++k) {
        InputRecord &rec = msg.entries[k];
        rec.seq = msg_read_u16(reader);
        rec.move_x = static_cast<int8_t>(msg_read_u8(reader));
        rec.move_y = static_cast<int8_t>(msg_read_u8(reader));
        rec.buttons = msg_read_u8(reader);
        // Each later record must be exactly k below the newest, worked in 16 bits so it wraps.
        // Example: a newest seq of 1 expects 0, then 65535, then 65534.
        if (k > 0 && rec.seq != static_cast<uint16_t>(msg.entries[0].seq - k)) {
            return false;
        }
    }
    if (reader.failed) {
        return false;
    }
    out = msg;
    return true;
}
