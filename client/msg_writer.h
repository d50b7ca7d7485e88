#pragma once
// Bounded writer for building one outgoing message in a caller's buffer. A write that
// does not fit sets `failed` and writes nothing; an encoder then reports length 0.
#include <cstddef>
#include <cstdint>

struct MsgWriter {
    uint8_t *start = nullptr;
    uint8_t *next_byte = nullptr;
    uint8_t *limit = nullptr;
    bool failed = false;
};

MsgWriter msg_writer_over(uint8_t *buffer, size_t capacity);
// Bytes written, or 0 when any write did not fit.
size_t msg_writer_length(const MsgWriter &writer);

void msg_write_u8(MsgWriter &writer, uint8_t value);
void msg_write_u16(MsgWriter &writer, uint16_t value);
void msg_write_i16(MsgWriter &writer, int16_t value);
void msg_write_u32(MsgWriter &writer, uint32_t value);
void msg_write_f32(MsgWriter &writer, float value);
void msg_write_bytes(MsgWriter &writer, const void *src, size_t n);
