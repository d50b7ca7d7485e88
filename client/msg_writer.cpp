/*
 * Little-endian writes into a caller's buffer through reserve, which checks room first; after the
 * first failure nothing more is written.
 */
#include "client/msg_writer.h"

#include <bit>
#include <cstring>

MsgWriter msg_writer_over(uint8_t *buffer, size_t capacity)
{
    MsgWriter writer;
    writer.start = buffer;
    writer.next_byte = buffer;
    // With no buffer both pointers are null, so zero bytes fit and the first write fails.
    writer.limit = buffer ? buffer + capacity : nullptr;
    return writer;
}

size_t msg_writer_length(const MsgWriter &writer)
{
    // Earlier writes that fit still report 0 once any write failed.
    return writer.failed ? 0 : static_cast<size_t>(writer.next_byte - writer.start);
}

static uint8_t *reserve(MsgWriter &writer, size_t n)
{
    if (writer.failed || static_cast<size_t>(writer.limit - writer.next_byte) < n) {
        writer.failed = true;
        return nullptr;
    }
    uint8_t *start = writer.next_byte;
    writer.next_byte += n;
    return start;
}

void msg_write_u8(MsgWriter &writer, uint8_t value)
{
    if (uint8_t *p = reserve(writer, 1)) {
        p[0] = value;
    }
}

void msg_write_u16(MsgWriter &writer, uint16_t value)
{
    if (uint8_t *p = reserve(writer, 2)) {
        p[0] = static_cast<uint8_t>(value);
        // Low byte first: 0x1234 is written as 0x34 0x12.
        p[1] = static_cast<uint8_t>(value >> 8);
    }
}

void msg_write_i16(MsgWriter &writer, int16_t value)
{
    // Two's complement bits: -2 goes out as 0xFFFE.
    msg_write_u16(writer, static_cast<uint16_t>(value));
}

void msg_write_u32(MsgWriter &writer, uint32_t value)
{
    if (uint8_t *p = reserve(writer, 4)) {
        for (int i = 0; i < 4; ++i) {
            p[i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
}

void msg_write_f32(MsgWriter &writer, float value)
{
    msg_write_u32(writer, std::bit_cast<uint32_t>(value));
}

void msg_write_bytes(MsgWriter &writer, const void *src, size_t n)
{
    if (uint8_t *p = reserve(writer, n)) {
        // A write that does not fit leaves the buffer as it was.
        std::memcpy(p, src, n);
    }
}
