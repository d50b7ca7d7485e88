// Session descriptions for one data-channel section (RFC 8866 SDP, RFC 8829 JSEP,
// RFC 8841 SCTP in SDP, RFC 8842 and RFC 8122 DTLS setup and fingerprints).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtc::pc {

constexpr size_t max_description_bytes = 64 * 1024; // far above any real offer; bounds parsing work
constexpr size_t max_description_candidates = 64;   // candidates taken from one description
constexpr uint16_t default_sctp_port = 5000;        // RFC 8841 section 5
constexpr size_t default_max_message_size = 65536;  // RFC 8841 section 6: when the attribute is absent
constexpr size_t sha256_bytes = 32;

// RFC 4145 / RFC 8842 "a=setup".
enum class DtlsSetup {
    ActPass,
    Active,
    Passive
};

using Fingerprint = std::array<uint8_t, sha256_bytes>;

struct Description {
    std::string type = "offer"; // "offer" or "answer"
    uint64_t session_id = 0;
    std::string mid = "0";
    std::string ice_ufrag;
    std::string ice_pwd;
    Fingerprint fingerprint{}; // SHA-256 of the sender's DTLS certificate
    DtlsSetup setup = DtlsSetup::ActPass;
    uint16_t sctp_port = default_sctp_port;
    size_t max_message_size = default_max_message_size;
    bool legacy_sctpmap = false;         // "DTLS/SCTP <port>" with a=sctpmap, the pre-RFC 8841 form
    std::vector<std::string> candidates; // "a=candidate:..." lines
    bool end_of_candidates = false;
};

// Parses a peer's description. Attributes may sit at session or media level, in any
// order; only the first "m=application" section is used. nullopt with `error` set
// when the text is not a usable data-channel description.
std::optional<Description> parse_description(std::string_view sdp, std::string_view type, std::string *error = nullptr);

// Writes our description with CRLF line ends.
std::string write_description(const Description &description);

// "AB:CD:..." (RFC 8122 section 5), upper-case hex.
std::string format_fingerprint(const Fingerprint &fingerprint);
std::optional<Fingerprint> parse_fingerprint(std::string_view text);

} // namespace rtc::pc
