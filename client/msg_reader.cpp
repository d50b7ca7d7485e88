/*
 * Little-endian reads over a received message, each going through take, which checks the bytes
 * left and makes failure sticky.
 */
#include "client/msg_reader.h"

#include <bit>
#include <cstring>

MsgReader msg_reader_after_type(const uint8_t *message, size_t len)
{
    MsgReader reader;
    // Both pointers stay null, so zero bytes are left and the first read fails.
    if (message == nullptr || len == 0) {
        return reader;
    }
    reader.next_byte = message + 1;
    reader.limit = message + len;
    return reader;
}

// Takes n bytes, or marks the reader failed and yields none.
static const uint8_t *take(MsgReader &reader, size_t n)
{
    // Compares the bytes left with n instead of moving the pointer first, so a large n cannot step
    // past limit.
    if (reader.failed || static_cast<size_t>(reader.limit - reader.next_byte) < n) {
        reader.failed = true;
        return nullptr;
    }
    const uint8_t *start = reader.next_byte;
    reader.next_byte += n;
    return start;
}

uint8_t msg_read_u8(MsgReader &reader)
{
    const uint8_t *p = take(reader, 1);
    return p ? p[0] : 0;
}

uint16_t msg_read_u16(MsgReader &reader)
{
    const uint8_t *p = take(reader, 2);
    // Low byte first: 0x34 0x12 reads as 0x1234.
    return p ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : 0;
}

int16_t msg_read_i16(MsgReader &reader)
{
    return static_cast<int16_t>(msg_read_u16(reader));
}

uint32_t msg_read_u32(MsgReader &reader)
{
    const uint8_t *p = take(reader, 4);
    if (!p) {
        return 0;
    }
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

float msg_read_f32(MsgReader &reader)
{
    return std::bit_cast<float>(msg_read_u32(reader));
}

void msg_read_bytes(MsgReader &reader, void *dst, size_t n)
{
    const uint8_t *p = take(reader, n);
    if (p) {
        std::memcpy(dst, p, n);
    } else {
        // Zero-filled so dst never keeps stale data after a failed read.
        std::memset(dst, 0, n);
    }
}
