/*
 * Appends values to a byte vector low byte first, each method returning the builder so calls chain
 * into a whole message, as in Bytes().u8(0x01).u8(2).text("Ann", 16).
 */
#pragma once
// Builds test messages byte by byte, little-endian, independent of the code under test.
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <vector>

struct Bytes {
    std::vector<uint8_t> data;

    Bytes &u8(unsigned v)
    {
        data.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes &u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    // Wraps through int16_t, so -3 goes out as 0xFD 0xFF.
    Bytes &i16(int v) { return u16(static_cast<uint16_t>(static_cast<int16_t>(v))); }
    Bytes &u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes &f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
    Bytes &raw(std::initializer_list<uint8_t> bytes)
    {
        data.insert(data.end(), bytes);
        return *this;
    }
    // Copies at most field characters, then pads with zeros to exactly field bytes; a string of
    // field or more characters gets no terminator.
    Bytes &text(const char *s, size_t field)
    {
        size_t i = 0;
        for (; s[i] != '\0' && i < field; ++i)
            data.push_back(static_cast<uint8_t>(s[i]));
        for (; i < field; ++i)
            data.push_back(0);
        return *this;
    }
    // Drops the last n bytes to build short messages; n must not exceed size().
    Bytes &cut(size_t n)
    {
        data.resize(data.size() - n);
        return *this;
    }
    size_t size() const { return data.size(); }
};
