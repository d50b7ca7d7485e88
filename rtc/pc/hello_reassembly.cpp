#include "rtc/pc/hello_reassembly.h"

#include "rtc/core/byte_order.h"

#include <algorithm>
#include <cstring>

namespace rtc::pc {
namespace {

// RFC 6347 section 4.1 (record) and 4.2.2 (handshake header).
constexpr size_t record_header_bytes = 13;
constexpr size_t handshake_header_bytes = 12;
constexpr uint8_t content_handshake = 22;
constexpr uint8_t client_hello = 1;

} // namespace

std::vector<uint8_t> HelloReassembler::feed(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> out;
    out.reserve(size);
    size_t pos = 0;
    while (pos < size) {
        size_t left = size - pos;
        const uint8_t *record = data + pos;
        if (left < record_header_bytes) {
            out.insert(out.end(), record, record + left); // let the DTLS layer reject it
            break;
        }
        size_t record_size = record_header_bytes + std::min<size_t>(read16(record + 11), left - record_header_bytes);
        bool epoch0 = record[3] == 0 && record[4] == 0;
        const uint8_t *hs = record + record_header_bytes;
        size_t hs_size = record_size - record_header_bytes;
        bool fragmented_hello = record[0] == content_handshake && epoch0 && hs_size >= handshake_header_bytes &&
                                hs[0] == client_hello && (read24(hs + 6) != 0 || read24(hs + 9) != read24(hs + 1));
        if (fragmented_hello)
            add_fragment(record, record_size, out);
        else
            out.insert(out.end(), record, record + record_size);
        pos += record_size;
    }
    return out;
}

void HelloReassembler::add_fragment(const uint8_t *record, size_t record_size, std::vector<uint8_t> &out)
{
    const uint8_t *hs = record + record_header_bytes;
    size_t length = read24(hs + 1);
    uint16_t message_seq = uint16_t(read16(hs + 4));
    size_t offset = read24(hs + 6);
    size_t fragment_length = read24(hs + 9);
    if (length > max_client_hello_bytes || offset > length || fragment_length > length - offset ||
        fragment_length > record_size - record_header_bytes - handshake_header_bytes)
        return; // a malformed fragment is dropped, as DTLS drops bad records
    if (!collecting_ || message_seq != message_seq_ || length != length_) {
        collecting_ = true;
        message_seq_ = message_seq;
        length_ = length;
        body_.assign(length, 0);
        have_.assign(length, false);
        have_count_ = 0;
    }
    const uint8_t *fragment = hs + handshake_header_bytes;
    for (size_t i = 0; i < fragment_length; ++i) {
        if (!have_[offset + i]) {
            have_[offset + i] = true;
            body_[offset + i] = fragment[i];
            ++have_count_;
        }
    }
    std::memcpy(record_prefix_, record, sizeof record_prefix_);
    if (have_count_ < length_)
        return;

    // Complete: one record holding the whole message as a single fragment.
    out.insert(out.end(), record_prefix_, record_prefix_ + sizeof record_prefix_);
    size_t payload = handshake_header_bytes + length_;
    append16(out, uint16_t(payload));
    out.push_back(client_hello);
    append24(out, length_);
    append16(out, message_seq_);
    append24(out, 0);
    append24(out, length_);
    out.insert(out.end(), body_.begin(), body_.end());
    collecting_ = false;
    body_.clear();
    have_.clear();
}

} // namespace rtc::pc
