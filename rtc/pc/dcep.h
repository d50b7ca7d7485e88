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
    kPpidControl = 50,
    kPpidString = 51,
    kPpidBinary = 53,
    kPpidStringEmpty = 56,
    kPpidBinaryEmpty = 57,
};

// RFC 8832 section 5.1: channel types.
enum ChannelType : uint8_t {
    kChannelReliable = 0x00,
    kChannelPartialRexmit = 0x01,
    kChannelPartialTimed = 0x02,
    kChannelUnorderedBit = 0x80,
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

constexpr size_t kMaxDcepLabelBytes = 65535; // the 16-bit length field

std::optional<DcepMessage> parse_dcep(const uint8_t *data, size_t size);
std::vector<uint8_t> encode_dcep_open(const DcepOpen &open);
std::vector<uint8_t> encode_dcep_ack();

} // namespace rtc::pc
