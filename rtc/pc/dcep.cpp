#include "rtc/pc/dcep.h"

#include "rtc/core/byte_order.h"

#include <algorithm>

namespace rtc::pc {
namespace {

// RFC 8832 section 8.2.1: message types.
constexpr uint8_t message_ack = 0x02;
constexpr uint8_t message_open = 0x03;
constexpr size_t open_header_bytes = 12;

} // namespace

std::optional<DcepMessage> parse_dcep(const uint8_t *data, size_t size)
{
    if (size < 1)
        return std::nullopt;
    if (data[0] == message_ack)
        return DcepAck{}; // RFC 8832 section 5.2: anything after the type is ignored
    if (data[0] != message_open || size < open_header_bytes)
        return std::nullopt;
    // RFC 8832 section 5.1: type, channel type, priority, reliability, label and protocol lengths.
    DcepOpen open;
    uint8_t channel_type = data[1];
    open.priority = read16(data + 2);
    uint32_t reliability = read32(data + 4);
    size_t label_length = read16(data + 8);
    size_t protocol_length = read16(data + 10);
    if (size - open_header_bytes < label_length + protocol_length)
        return std::nullopt;
    open.options.unordered = (channel_type & channel_unordered_bit) != 0;
    switch (channel_type & ~channel_unordered_bit) {
    case channel_reliable:
        break;
    case channel_partial_rexmit:
        open.options.limit = ChannelOptions::Limit::Retransmits;
        open.options.limit_value = reliability;
        break;
    case channel_partial_timed:
        open.options.limit = ChannelOptions::Limit::Lifetime;
        open.options.limit_value = reliability;
        break;
    default:
        return std::nullopt;
    }
    const char *text = reinterpret_cast<const char *>(data + open_header_bytes);
    open.label.assign(text, label_length);
    open.protocol.assign(text + label_length, protocol_length);
    return open;
}

std::vector<uint8_t> encode_dcep_open(const DcepOpen &open)
{
    uint8_t channel_type = channel_reliable;
    uint32_t reliability = 0;
    if (open.options.limit == ChannelOptions::Limit::Retransmits)
        channel_type = channel_partial_rexmit;
    else if (open.options.limit == ChannelOptions::Limit::Lifetime)
        channel_type = channel_partial_timed;
    if (open.options.limit != ChannelOptions::Limit::None)
        reliability = open.options.limit_value;
    if (open.options.unordered)
        channel_type |= channel_unordered_bit;
    size_t label_length = std::min(open.label.size(), max_dcep_label_bytes);
    size_t protocol_length = std::min(open.protocol.size(), max_dcep_label_bytes);
    std::vector<uint8_t> out;
    out.reserve(open_header_bytes + label_length + protocol_length);
    out.push_back(message_open);
    out.push_back(channel_type);
    append16(out, open.priority);
    append32(out, reliability);
    append16(out, uint16_t(label_length));
    append16(out, uint16_t(protocol_length));
    out.insert(out.end(), open.label.begin(), open.label.begin() + long(label_length));
    out.insert(out.end(), open.protocol.begin(), open.protocol.begin() + long(protocol_length));
    return out;
}

std::vector<uint8_t> encode_dcep_ack()
{
    return {message_ack};
}

} // namespace rtc::pc
