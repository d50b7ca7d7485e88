// Big-endian (network order) integers in byte buffers, for the wire formats the
// library reads and writes: STUN, DTLS records, DCEP and WebSocket frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtc {

// Reads an unsigned integer of `bytes` bytes (at most 8), most significant first.
inline uint64_t read_be(const uint8_t *p, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

inline uint16_t read16(const uint8_t *p)
{
    return static_cast<uint16_t>(read_be(p, 2));
}

inline uint32_t read24(const uint8_t *p)
{
    return static_cast<uint32_t>(read_be(p, 3));
}

inline uint32_t read32(const uint8_t *p)
{
    return static_cast<uint32_t>(read_be(p, 4));
}

inline uint64_t read64(const uint8_t *p)
{
    return read_be(p, 8);
}

// Writes the low `bytes` bytes of `value` (at most 8), most significant first.
inline void write_be(uint8_t *p, uint64_t value, size_t bytes)
{
    for (size_t i = bytes; i-- > 0; value >>= 8)
        p[i] = static_cast<uint8_t>(value);
}

inline void write16(uint8_t *p, uint16_t value)
{
    write_be(p, value, 2);
}

inline void write24(uint8_t *p, uint32_t value)
{
    write_be(p, value, 3);
}

inline void write32(uint8_t *p, uint32_t value)
{
    write_be(p, value, 4);
}

inline void write64(uint8_t *p, uint64_t value)
{
    write_be(p, value, 8);
}

// Appends the low `bytes` bytes of `value`, most significant first.
inline void append_be(std::vector<uint8_t> &out, uint64_t value, size_t bytes)
{
    size_t at = out.size();
    out.resize(at + bytes);
    write_be(out.data() + at, value, bytes);
}

inline void append16(std::vector<uint8_t> &out, uint16_t value)
{
    append_be(out, value, 2);
}

inline void append24(std::vector<uint8_t> &out, uint32_t value)
{
    append_be(out, value, 3);
}

inline void append32(std::vector<uint8_t> &out, uint32_t value)
{
    append_be(out, value, 4);
}

inline void append64(std::vector<uint8_t> &out, uint64_t value)
{
    append_be(out, value, 8);
}

} // namespace rtc
