#pragma once
// Bounded reader over one received message. Every read checks the bytes left first;
// the first read that does not fit sets `failed`, and from then on every read yields
// zero, so a decoder can read its whole layout and look at `failed` once.
#include <cstddef>
#include <cstdint>

struct MsgReader {
    const uint8_t *next_byte = nullptr;
    const uint8_t *limit = nullptr;
    bool failed = false;
};

// A reader over a whole message, positioned after its type byte. An empty message
// gives a reader with nothing to read.
MsgReader msg_reader_after_type(const uint8_t *message, size_t len);

uint8_t msg_read_u8(MsgReader &reader);
uint16_t msg_read_u16(MsgReader &reader);
int16_t msg_read_i16(MsgReader &reader);
uint32_t msg_read_u32(MsgReader &reader);
float msg_read_f32(MsgReader &reader);
// Copies n bytes into dst, or fills dst with n zero bytes when they do not fit.
void msg_read_bytes(MsgReader &reader, void *dst, size_t n);
