#include "rtc/ice/stun.h"

#include "rtc/core/byte_order.h"
#include "rtc/ice/random.h"

#include <mbedtls/md.h>

#include <cstring>

namespace rtc::ice {

namespace {

constexpr size_t attribute_header_size = 4;
constexpr size_t integrity_size = 20;  // HMAC-SHA1
constexpr size_t fingerprint_size = 4; // CRC-32
constexpr uint32_t fingerprint_xor = 0x5354554e;

size_t padded(size_t length)
{
    return (length + 3) & ~size_t{3};
}

// RFC 8489 section 5: the class bits C0 and C1 sit between the method bits.
uint16_t message_type(uint16_t method, StunClass cls)
{
    auto c = static_cast<uint16_t>(cls);
    return static_cast<uint16_t>((method & 0x000F) | (method & 0x0070) << 1 | (method & 0x0F80) << 2 | (c & 1) << 4 |
                                 (c & 2) << 7);
}

void split_type(uint16_t type, uint16_t &method, StunClass &cls)
{
    method = static_cast<uint16_t>((type & 0x000F) | (type >> 1 & 0x0070) | (type >> 2 & 0x0F80));
    cls = static_cast<StunClass>((type >> 4 & 1) | (type >> 7 & 2));
}

void xor_mask(const TransactionId &transaction, uint8_t mask[16])
{
    write32(mask, stun_magic_cookie);
    std::memcpy(mask + 4, transaction.data(), transaction.size());
}

// RFC 8489 section 14.1 and section 14.2: family, port and address, optionally XOR-ed
// with the magic cookie (and the transaction id for IPv6).
bool read_address(const uint8_t *value, size_t length, bool xored, const TransactionId &transaction, Address &out)
{
    if (length < 4)
        return false;
    uint8_t family = value[1];
    size_t ip_size = family == 0x01 ? 4 : family == 0x02 ? 16 : 0;
    if (ip_size == 0 || length != 4 + ip_size)
        return false;
    uint8_t mask[16];
    xor_mask(transaction, mask);
    Address address;
    address.family = family == 0x01 ? Family::V4 : Family::V6;
    address.port = read16(value + 2);
    if (xored)
        address.port ^= static_cast<uint16_t>(stun_magic_cookie >> 16);
    for (size_t i = 0; i < ip_size; ++i)
        address.ip[i] = static_cast<uint8_t>(value[4 + i] ^ (xored ? mask[i] : 0));
    out = address;
    return true;
}

bool read_text(const uint8_t *value, size_t length, size_t limit, std::optional<std::string> &out)
{
    if (length > limit)
        return false;
    if (!out)
        out = std::string(reinterpret_cast<const char *>(value), length);
    return true;
}

void hmac_sha1(std::string_view key, const uint8_t *data, size_t size, uint8_t out[integrity_size])
{
    mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), reinterpret_cast<const uint8_t *>(key.data()),
                    key.size(), data, size, out);
}

// Reads one attribute into `out`. False when a known attribute is malformed.
bool read_attribute(uint16_t type, const uint8_t *value, size_t length, StunMessage &out)
{
    const auto &tid = out.transaction_id;
    switch (type) {
    case attr_mapped_address:
        return out.mapped_address || read_address(value, length, false, tid, out.mapped_address.emplace());
    case attr_xor_mapped_address:
        return out.xor_mapped_address || read_address(value, length, true, tid, out.xor_mapped_address.emplace());
    case attr_xor_relayed_address:
        return out.xor_relayed_address || read_address(value, length, true, tid, out.xor_relayed_address.emplace());
    case attr_xor_peer_address:
        return out.xor_peer_address || read_address(value, length, true, tid, out.xor_peer_address.emplace());
    case attr_username:
        return read_text(value, length, stun_max_username, out.username);
    case attr_realm:
        return read_text(value, length, stun_max_realm_or_nonce, out.realm);
    case attr_nonce:
        return read_text(value, length, stun_max_realm_or_nonce, out.nonce);
    case attr_software:
        return read_text(value, length, stun_max_realm_or_nonce, out.software);
    case attr_priority:
        if (length != 4)
            return false;
        if (!out.priority)
            out.priority = read32(value);
        return true;
    case attr_use_candidate:
        out.use_candidate = true;
        return length == 0;
    case attr_ice_controlling:
    case attr_ice_controlled: {
        if (length != 8)
            return false;
        auto &field = type == attr_ice_controlling ? out.ice_controlling : out.ice_controlled;
        if (!field)
            field = read64(value);
        return true;
    }
    case attr_error_code: {
        if (length < 4 || length > 4 + stun_max_realm_or_nonce)
            return false;
        unsigned hundreds = value[2] & 0x07, rest = value[3];
        if (hundreds < 3 || hundreds > 6 || rest > 99)
            return false;
        if (!out.error_code) {
            out.error_code = static_cast<uint16_t>(hundreds * 100 + rest);
            out.error_reason.assign(reinterpret_cast<const char *>(value + 4), length - 4);
        }
        return true;
    }
    case attr_unknown_attributes:
        if (length % 2 != 0)
            return false;
        for (size_t i = 0; i < length; i += 2)
            out.unknown_attributes.push_back(read16(value + i));
        return true;
    case attr_lifetime:
        if (length != 4)
            return false;
        if (!out.lifetime)
            out.lifetime = read32(value);
        return true;
    case attr_channel_number:
        if (length != 4)
            return false;
        if (!out.channel_number)
            out.channel_number = read16(value);
        return true;
    case attr_requested_transport:
        if (length != 4)
            return false;
        if (!out.requested_transport)
            out.requested_transport = value[0];
        return true;
    case attr_dont_fragment:
        out.dont_fragment = true;
        return length == 0;
    case attr_data:
        if (!out.data)
            out.data.emplace(value, value + length);
        return true;
    default:
        // RFC 8489 section 14: types below 0x8000 must be understood; the caller
        // decides what to do about them. The others are skipped.
        if (type < 0x8000)
            out.unknown_required.push_back(type);
        return true;
    }
}

class Writer {
public:
    explicit Writer(const StunMessage &message)
    {
        bytes_.resize(stun_header_size);
        write16(bytes_.data(), message_type(message.method, message.cls));
        write32(bytes_.data() + 4, stun_magic_cookie);
        std::memcpy(bytes_.data() + 8, message.transaction_id.data(), message.transaction_id.size());
        transaction_ = message.transaction_id;
    }

    uint8_t *attribute(uint16_t type, size_t length)
    {
        size_t at = bytes_.size();
        bytes_.resize(at + attribute_header_size + padded(length), 0);
        write16(bytes_.data() + at, type);
        write16(bytes_.data() + at + 2, static_cast<uint16_t>(length));
        set_length(bytes_.size() - stun_header_size);
        return bytes_.data() + at + attribute_header_size;
    }

    void bytes(uint16_t type, const void *data, size_t length)
    {
        uint8_t *value = attribute(type, length);
        if (length)
            std::memcpy(value, data, length);
    }

    void u32(uint16_t type, uint32_t v) { write32(attribute(type, 4), v); }

    void u64(uint16_t type, uint64_t v)
    {
        uint8_t *value = attribute(type, 8);
        write32(value, static_cast<uint32_t>(v >> 32));
        write32(value + 4, static_cast<uint32_t>(v));
    }

    void address(uint16_t type, const Address &address)
    {
        uint8_t mask[16];
        xor_mask(transaction_, mask);
        uint8_t *value = attribute(type, 4 + address.ip_size());
        value[1] = address.family == Family::V4 ? 0x01 : 0x02;
        write16(value + 2, static_cast<uint16_t>(address.port ^ (stun_magic_cookie >> 16)));
        for (size_t i = 0; i < address.ip_size(); ++i)
            value[4 + i] = static_cast<uint8_t>(address.ip[i] ^ mask[i]);
    }

    void integrity(std::string_view key)
    {
        size_t at = bytes_.size();
        set_length(at + attribute_header_size + integrity_size - stun_header_size);
        uint8_t mac[integrity_size];
        hmac_sha1(key, bytes_.data(), at, mac);
        bytes(attr_message_integrity, mac, sizeof mac);
    }

    void fingerprint()
    {
        size_t at = bytes_.size();
        set_length(at + attribute_header_size + fingerprint_size - stun_header_size);
        u32(attr_fingerprint, crc32(bytes_.data(), at) ^ fingerprint_xor);
    }

    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    void set_length(size_t length) { write16(bytes_.data() + 2, static_cast<uint16_t>(length)); }

    std::vector<uint8_t> bytes_;
    TransactionId transaction_{};
};

} // namespace

bool looks_like_stun(const uint8_t *data, size_t size)
{
    return size >= stun_header_size && data[0] < 4 && read32(data + 4) == stun_magic_cookie;
}

bool stun_parse(const uint8_t *data, size_t size, StunMessage &out)
{
    // RFC 8489 section 5: two zero bits, a length that is a multiple of 4 and
    // matches the datagram, and the magic cookie.
    if (!looks_like_stun(data, size))
        return false;
    size_t length = read16(data + 2);
    if (length % 4 != 0 || stun_header_size + length != size)
        return false;

    StunMessage message;
    split_type(read16(data), message.method, message.cls);
    std::memcpy(message.transaction_id.data(), data + 8, message.transaction_id.size());

    size_t at = stun_header_size;
    bool after_integrity = false;
    while (at < size) {
        if (message.has_fingerprint)
            return false; // FINGERPRINT must be the last attribute
        if (size - at < attribute_header_size)
            return false;
        uint16_t type = read16(data + at);
        size_t value_length = read16(data + at + 2);
        const uint8_t *value = data + at + attribute_header_size;
        if (size - at - attribute_header_size < padded(value_length))
            return false;

        if (type == attr_fingerprint) {
            if (value_length != fingerprint_size)
                return false;
            // The CRC covers the message up to this attribute, with the header's
            // length as it is (the fingerprint is the last attribute).
            if ((crc32(data, at) ^ fingerprint_xor) != read32(value))
                return false;
            message.has_fingerprint = true;
        } else if (after_integrity) {
            // RFC 8489 section 14.5: attributes after MESSAGE-INTEGRITY are ignored.
        } else if (type == attr_message_integrity) {
            if (value_length != integrity_size)
                return false;
            message.has_integrity = true;
            message.integrity_offset = at;
            after_integrity = true;
        } else if (!read_attribute(type, value, value_length, message)) {
            return false;
        }
        at += attribute_header_size + padded(value_length);
    }
    out = std::move(message);
    return true;
}

bool stun_check_integrity(const uint8_t *data, size_t size, const StunMessage &parsed, std::string_view key)
{
    size_t at = parsed.integrity_offset;
    if (!parsed.has_integrity || at < stun_header_size || at + attribute_header_size + integrity_size > size)
        return false;
    std::vector<uint8_t> prefix(data, data + at);
    write16(prefix.data() + 2, static_cast<uint16_t>(at + attribute_header_size + integrity_size - stun_header_size));
    uint8_t mac[integrity_size];
    hmac_sha1(key, prefix.data(), prefix.size(), mac);
    const uint8_t *received = data + at + attribute_header_size;
    uint8_t difference = 0;
    for (size_t i = 0; i < integrity_size; ++i)
        difference |= static_cast<uint8_t>(mac[i] ^ received[i]);
    return difference == 0;
}

std::vector<uint8_t> stun_encode(const StunMessage &m, std::string_view integrity_key, bool fingerprint)
{
    Writer w(m);
    if (m.software)
        w.bytes(attr_software, m.software->data(), m.software->size());
    if (m.error_code) {
        uint8_t *value = w.attribute(attr_error_code, 4 + m.error_reason.size());
        value[2] = static_cast<uint8_t>(*m.error_code / 100);
        value[3] = static_cast<uint8_t>(*m.error_code % 100);
        std::memcpy(value + 4, m.error_reason.data(), m.error_reason.size());
    }
    if (!m.unknown_attributes.empty()) {
        uint8_t *value = w.attribute(attr_unknown_attributes, 2 * m.unknown_attributes.size());
        for (size_t i = 0; i < m.unknown_attributes.size(); ++i)
            write16(value + 2 * i, m.unknown_attributes[i]);
    }
    if (m.xor_relayed_address)
        w.address(attr_xor_relayed_address, *m.xor_relayed_address);
    if (m.xor_mapped_address)
        w.address(attr_xor_mapped_address, *m.xor_mapped_address);
    if (m.xor_peer_address)
        w.address(attr_xor_peer_address, *m.xor_peer_address);
    if (m.requested_transport)
        write32(w.attribute(attr_requested_transport, 4), static_cast<uint32_t>(*m.requested_transport) << 24);
    if (m.dont_fragment)
        w.attribute(attr_dont_fragment, 0);
    if (m.lifetime)
        w.u32(attr_lifetime, *m.lifetime);
    if (m.channel_number)
        w.u32(attr_channel_number, static_cast<uint32_t>(*m.channel_number) << 16);
    if (m.priority)
        w.u32(attr_priority, *m.priority);
    if (m.ice_controlled)
        w.u64(attr_ice_controlled, *m.ice_controlled);
    if (m.ice_controlling)
        w.u64(attr_ice_controlling, *m.ice_controlling);
    if (m.use_candidate)
        w.attribute(attr_use_candidate, 0);
    if (m.username)
        w.bytes(attr_username, m.username->data(), m.username->size());
    if (m.realm)
        w.bytes(attr_realm, m.realm->data(), m.realm->size());
    if (m.nonce)
        w.bytes(attr_nonce, m.nonce->data(), m.nonce->size());
    if (m.data)
        w.bytes(attr_data, m.data->data(), m.data->size());
    if (!integrity_key.empty())
        w.integrity(integrity_key);
    if (fingerprint)
        w.fingerprint();
    return w.take();
}

std::string stun_long_term_key(std::string_view username, std::string_view realm, std::string_view password)
{
    std::string input;
    input.append(username).append(":").append(realm).append(":").append(password);
    uint8_t digest[16];
    mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_MD5), reinterpret_cast<const uint8_t *>(input.data()), input.size(),
               digest);
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

uint32_t crc32(const uint8_t *data, size_t size)
{
    // ISO-HDLC CRC-32 (reflected polynomial 0xEDB88320), as RFC 8489 section 14.7 asks.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

TransactionId random_transaction_id()
{
    TransactionId id;
    random_bytes(id.data(), id.size());
    return id;
}

} // namespace rtc::ice
