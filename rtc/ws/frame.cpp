/*
 * Converts between WebSocket messages and RFC 6455 frames. encode_frame appends one unfragmented,
 * optionally masked frame to an output buffer. FrameReader::read parses at most one frame from the
 * front of the received bytes, checks its header, refuses an oversized message before its payload
 * arrives, unmasks it, and joins fragments in message_ until the final frame. Text messages and
 * close reasons must pass is_valid_utf8. Once any check fails, failed_ stays set and later reads
 * consume nothing.
 */
#include "rtc/ws/frame.h"

#include "rtc/core/byte_order.h"

namespace rtc::ws {

void encode_frame(std::vector<uint8_t> &out, Opcode opcode, const uint8_t *payload, size_t size,
                  const uint8_t *mask_key)
{
    // RFC 6455 section 5.2: FIN set (we never fragment), no extension bits.
    out.push_back(static_cast<uint8_t>(0x80 | static_cast<uint8_t>(opcode)));
    uint8_t mask_bit = mask_key ? 0x80 : 0x00;
    // Lengths under 126 fit the 7-bit field. 300 is sent as 126 plus a 16-bit length, and 70000 as
    // 127 plus a 64-bit length.
    if (size < 126) {
        out.push_back(static_cast<uint8_t>(mask_bit | size));
    } else if (size <= 0xFFFF) {
        out.push_back(static_cast<uint8_t>(mask_bit | 126));
        append16(out, static_cast<uint16_t>(size));
    } else {
        out.push_back(static_cast<uint8_t>(mask_bit | 127));
        append64(out, size);
    }
    // start marks where the mask key was copied into out. The payload is XORed in place with key
    // byte i & 3, using indexes because the inserts may reallocate out.
    size_t start = out.size();
    if (mask_key)
        out.insert(out.end(), mask_key, mask_key + 4);
    size_t body = out.size();
    out.insert(out.end(), payload, payload + size);
    if (mask_key)
        for (size_t i = 0; i < size; ++i)
            out[body + i] ^= out[start + (i & 3)];
}

// Decodes each multi-byte sequence to its code point and rejects any byte pattern that is not a
// shortest, in-range encoding.
bool is_valid_utf8(const uint8_t *data, size_t size)
{
    size_t i = 0;
    while (i < size) {
        uint8_t lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t code;
        // Leads 0xC0 and 0xC1 could only encode overlong two-byte forms, and leads above 0xF4
        // exceed U+10FFFF, so neither range is accepted.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07u;
        } else {
            return false; // continuation byte, overlong 2-byte lead, or beyond U+10FFFF
        }
        // Fails when fewer than extra bytes follow the lead: 0xE2 as the second-to-last byte
        // leaves one continuation byte where two are needed.
        if (size - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            uint8_t next = data[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        // E0 80 80 decodes to 0, below 0x800, and is rejected as overlong. ED A0 80 decodes to
        // 0xD800, a surrogate, and is also rejected.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

namespace {

bool is_known_opcode(uint8_t opcode)
{
    // Opcodes 3 to 7 and 0xB to 0xF are reserved and fail the frame.
    return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
}

// RFC 6455 section 7.4: codes a peer may put in a close frame.
bool is_valid_received_close_code(uint16_t code)
{
    // Besides the application range, this accepts 1000–1003 and 1007–1014, so 1004–1006, 1015 and
    // everything else fail.
    if (code >= 3000 && code <= 4999)
        return true;
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
}

} // namespace

FrameReader::FrameReader(bool is_server, size_t max_message_size)
    : is_server_(is_server), max_message_size_(max_message_size)
{}

// Drops any partial message and latches failed_, so every later read returns 0 at once. Returning
// 0 tells the caller that nothing was consumed.
size_t FrameReader::fail(ReaderEvent &event, uint16_t code, const char *error)
{
    failed_ = true;
    in_message_ = false;
    message_.clear();
    event.kind = ReaderEvent::Kind::Fail;
    event.code = code;
    event.error = error;
    return 0;
}

// A return of 0 with Kind::None means more bytes are needed. The caller keeps the unconsumed bytes
// and calls again once more data arrives.
size_t FrameReader::read(const uint8_t *data, size_t size, ReaderEvent &event)
{
    event = ReaderEvent{};
    if (failed_ || size < 2)
        return 0;

    // RFC 6455 section 5.2 base header.
    bool fin = (data[0] & 0x80) != 0;
    uint8_t reserved = data[0] & 0x70;
    uint8_t opcode = data[0] & 0x0F;
    bool masked = (data[1] & 0x80) != 0;
    uint64_t length = data[1] & 0x7F;
    size_t header = 2;

    if (reserved)
        return fail(event, close_code::protocol_error, "reserved bits set without an extension");
    if (!is_known_opcode(opcode))
        return fail(event, close_code::protocol_error, "unknown opcode");
    bool is_control = opcode >= 0x8;
    // Checked against the 7-bit field, so a control frame using the 126 or 127 extended-length
    // marker is rejected too.
    if (is_control && (!fin || length > max_control_payload))
        return fail(event, close_code::protocol_error, "fragmented or oversized control frame");
    // RFC 6455 section 5.1: clients mask every frame, servers never do.
    if (masked != is_server_)
        return fail(event, close_code::protocol_error, is_server_ ? "unmasked client frame" : "masked server frame");

    if (length == 126) {
        if (size < 4)
            return 0;
        length = read16(data + 2);
        header = 4;
    } else if (length == 127) {
        if (size < 10)
            return 0;
        length = read64(data + 2);
        if (length >> 63)
            return fail(event, close_code::protocol_error, "frame length with the top bit set");
        header = 10;
    }

    if (!is_control) {
        if (opcode == 0x0 && !in_message_)
            return fail(event, close_code::protocol_error, "continuation without a message");
        if (opcode != 0x0 && in_message_)
            return fail(event, close_code::protocol_error, "new message inside a fragmented one");
        // Bytes already gathered count toward the limit only while a fragmented message is in
        // progress.
        size_t already = in_message_ ? message_.size() : 0;
        // Refuse before waiting for the bytes, so a peer cannot make us buffer them.
        if (length > max_message_size_ || already + length > max_message_size_)
            return fail(event, close_code::too_big, "message too big");
    }

    const uint8_t *mask_key = nullptr;
    if (masked) {
        if (size < header + 4)
            return 0;
        mask_key = data + header;
        header += 4;
    }
    // Both sides are known here to be at least header, so the subtraction cannot wrap.
    if (size - header < length)
        return 0;
    size_t payload_size = static_cast<size_t>(length);
    const uint8_t *payload = data + header;
    size_t consumed = header + payload_size;

    // Copying keeps the caller's buffer unchanged while unmasking.
    std::vector<uint8_t> bytes(payload, payload + payload_size);
    if (mask_key)
        for (size_t i = 0; i < payload_size; ++i)
            bytes[i] ^= mask_key[i & 3];

    if (is_control) {
        if (opcode == 0x8) {
            // RFC 6455 section 5.5.1: no body, or a 2-byte code and a UTF-8 reason.
            if (payload_size == 1)
                return fail(event, close_code::protocol_error, "close frame with a 1-byte body");
            event.kind = ReaderEvent::Kind::Close;
            // An empty close body reports 1005, since the peer gave no code.
            event.code = close_code::no_status;
            if (payload_size >= 2) {
                event.code = read16(bytes.data());
                if (!is_valid_received_close_code(event.code))
                    return fail(event, close_code::protocol_error, "invalid close code");
                if (!is_valid_utf8(bytes.data() + 2, payload_size - 2))
                    return fail(event, close_code::invalid_payload, "close reason is not UTF-8");
                // The two code bytes are removed so the payload holds only the reason.
                bytes.erase(bytes.begin(), bytes.begin() + 2);
            }
        } else {
            event.kind = opcode == 0x9 ? ReaderEvent::Kind::Ping : ReaderEvent::Kind::Pong;
        }
        event.payload = std::move(bytes);
        return consumed;
    }

    if (opcode != 0x0) {
        // The opcode is remembered so continuation frames, whose opcode is 0, are still delivered
        // as text or binary.
        message_opcode_ = static_cast<Opcode>(opcode);
        if (fin) {
            message_ = std::move(bytes);
        } else {
            in_message_ = true;
            message_ = std::move(bytes);
            return consumed;
        }
    } else {
        // A continuation frame appends to the pending message and completes it only when FIN is
        // set.
        message_.insert(message_.end(), bytes.begin(), bytes.end());
        if (!fin)
            return consumed;
        in_message_ = false;
    }

    bool is_text = message_opcode_ == Opcode::Text;
    // Validation runs on the whole message, because one code point may be split across fragments.
    if (is_text && !is_valid_utf8(message_.data(), message_.size()))
        return fail(event, close_code::invalid_payload, "text message is not UTF-8");
    event.kind = is_text ? ReaderEvent::Kind::Text : ReaderEvent::Kind::Binary;
    event.payload = std::move(message_);
    // Cleared after the move so message_ is in a known empty state for the next message.
    message_.clear();
    return consumed;
}

} // namespace rtc::ws
