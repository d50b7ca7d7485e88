// Data Channel Establishment Protocol messages (RFC 8832), carried on PPID 50.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace rtc::pc {

// RFC 8831 section 8: SCTP payload protocol identifiers.
enum Ppid : uint32_t {
    ppid_control = 50,
    ppid_string = 51,
    ppid_binary = 53,
    ppid_string_empty = 56,
    ppid_binary_empty = 57,
};

// RFC 8832 section 5.1: channel types.
enum ChannelType : uint8_t {
    channel_reliable = 0x00,
    channel_partial_rexmit = 0x01,
    channel_partial_timed = 0x02,
    channel_unordered_bit = 0x80,
};

struct ChannelOptions {
    bool unordered = false;
    enum class Limit {
        None,
        Retransmits,
        Lifetime
    } limit = Limit::None;
    uint32_t limit_value = 0; // retransmissions, or lifetime in milliseconds
};

struct DcepOpen {
    ChannelOptions options;
    uint16_t priority = 0;
    std::string label;
    std::string protocol;
};

struct DcepAck {};

using DcepMessage = std::variant<DcepOpen, DcepAck>;

constexpr size_t max_dcep_label_bytes = 65535; // the 16-bit length field

std::optional<DcepMessage> parse_dcep(const uint8_t *data, size_t size);
std::vector<uint8_t> encode_dcep_open(const DcepOpen &open);
std::vector<uint8_t> encode_dcep_ack();

} // namespace rtc::pc
