// STUN messages (RFC 8489) with the ICE (RFC 8445) and TURN (RFC 8656) attributes
// this agent uses. Parsing is bounded and all-or-nothing: a message is decoded into a
// local record that the caller sees only when every length and field checked out.
#pragma once

#include "rtc/ice/address.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtc::ice {

constexpr uint32_t stun_magic_cookie = 0x2112A442;
constexpr size_t stun_header_size = 20;
// RFC 8489 section 14.3: USERNAME is below 513 bytes; REALM and NONCE below 763.
constexpr size_t stun_max_username = 513;
constexpr size_t stun_max_realm_or_nonce = 763;

enum class StunClass : uint8_t {
    Request = 0,
    Indication = 1,
    Success = 2,
    Error = 3
};

enum StunMethod : uint16_t {
    stun_binding = 0x001,
    turn_allocate = 0x003,
    turn_refresh = 0x004,
    turn_send = 0x006,
    turn_data = 0x007,
    turn_create_permission = 0x008,
    turn_channel_bind = 0x009,
};

enum StunAttribute : uint16_t {
    attr_mapped_address = 0x0001,
    attr_username = 0x0006,
    attr_message_integrity = 0x0008,
    attr_error_code = 0x0009,
    attr_unknown_attributes = 0x000A,
    attr_channel_number = 0x000C,
    attr_lifetime = 0x000D,
    attr_xor_peer_address = 0x0012,
    attr_data = 0x0013,
    attr_realm = 0x0014,
    attr_nonce = 0x0015,
    attr_xor_relayed_address = 0x0016,
    attr_requested_address_family = 0x0017,
    attr_requested_transport = 0x0019,
    attr_dont_fragment = 0x001A,
    attr_xor_mapped_address = 0x0020,
    attr_priority = 0x0024,
    attr_use_candidate = 0x0025,
    attr_software = 0x8022,
    attr_fingerprint = 0x8028,
    attr_ice_controlled = 0x8029,
    attr_ice_controlling = 0x802A,
};

using TransactionId = std::array<uint8_t, 12>;

struct StunMessage {
    StunClass cls = StunClass::Request;
    uint16_t method = stun_binding;
    TransactionId transaction_id{};

    std::optional<Address> mapped_address;
    std::optional<Address> xor_mapped_address;
    std::optional<Address> xor_relayed_address;
    std::optional<Address> xor_peer_address;
    std::optional<std::string> username;
    std::optional<std::string> realm;
    std::optional<std::string> nonce;
    std::optional<std::string> software;
    std::optional<uint32_t> priority;
    bool use_candidate = false;
    std::optional<uint64_t> ice_controlling;
    std::optional<uint64_t> ice_controlled;
    std::optional<uint16_t> error_code; // 300..699
    std::string error_reason;
    std::vector<uint16_t> unknown_attributes; // the UNKNOWN-ATTRIBUTES attribute
    std::optional<uint32_t> lifetime;         // seconds
    std::optional<uint16_t> channel_number;
    std::optional<uint8_t> requested_transport; // 17 is UDP
    bool dont_fragment = false;
    std::optional<std::vector<uint8_t>> data;

    // Filled by the parser only.
    std::vector<uint16_t> unknown_required; // comprehension-required types not understood
    bool has_integrity = false;
    bool has_fingerprint = false; // present and correct (a wrong one fails the parse)
    size_t integrity_offset = 0;  // where MESSAGE-INTEGRITY starts in the raw bytes
};

// RFC 7983: the first byte of a STUN message is 0 to 3 (DTLS uses 20 to 63).
bool looks_like_stun(const uint8_t *data, size_t size);

// False for anything that is not one well-formed STUN message; `out` is then untouched.
bool stun_parse(const uint8_t *data, size_t size, StunMessage &out);

// RFC 8489 section 14.5: HMAC-SHA1 over the message up to MESSAGE-INTEGRITY, with the
// length field counting up to and including that attribute. Compared in constant time.
bool stun_check_integrity(const uint8_t *data, size_t size, const StunMessage &parsed, std::string_view key);

// MESSAGE-INTEGRITY is added when `integrity_key` is not empty, FINGERPRINT when asked.
std::vector<uint8_t> stun_encode(const StunMessage &message, std::string_view integrity_key, bool fingerprint);

// RFC 8489 section 9.2.2: the long-term key is MD5(username ":" realm ":" password).
std::string stun_long_term_key(std::string_view username, std::string_view realm, std::string_view password);

uint32_t crc32(const uint8_t *data, size_t size);

TransactionId random_transaction_id();

} // namespace rtc::ice
