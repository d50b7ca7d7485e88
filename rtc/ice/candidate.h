// ICE candidates: the record, the SDP "candidate" attribute (RFC 8839 section 5.1)
// both ways, and the priority formulas of RFC 8445.
#pragma once

#include "rtc/ice/address.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rtc::ice {

// Remote candidates one agent keeps: a peer that floods candidates cannot grow our
// tables, nor those of the peer connection that holds them before the description.
constexpr size_t max_remote_candidates = 64;

enum class CandidateType : uint8_t {
    Host,
    ServerReflexive,
    PeerReflexive,
    Relayed
};

struct Candidate {
    std::string foundation;
    uint32_t component = 1;
    uint32_t priority = 0;
    Address address;
    CandidateType type = CandidateType::Host;
    std::optional<Address> related; // raddr/rport: the base of a reflexive or relayed candidate
};

// RFC 8445 section 5.1.2.2: recommended type preferences.
constexpr uint32_t type_preference(CandidateType type)
{
    switch (type) {
    case CandidateType::Host:
        return 126;
    case CandidateType::PeerReflexive:
        return 110;
    case CandidateType::ServerReflexive:
        return 100;
    case CandidateType::Relayed:
        return 0;
    }
    return 0;
}

// RFC 8445 section 5.1.2.1.
constexpr uint32_t candidate_priority(CandidateType type, uint32_t local_preference, uint32_t component)
{
    return (type_preference(type) << 24) + ((local_preference & 0xFFFF) << 8) + (256 - (component & 0xFF));
}

// RFC 8445 section 6.1.2.3: G is the controlling agent's candidate priority, D the controlled one's.
constexpr uint64_t pair_priority(uint32_t controlling, uint32_t controlled)
{
    uint64_t g = controlling, d = controlled;
    return (uint64_t{1} << 32) * (g < d ? g : d) + 2 * (g > d ? g : d) + (g > d ? 1 : 0);
}

const char *candidate_type_name(CandidateType type);

// RFC 8445 section 5.1.1.3: candidates of one type, base IP and server share a
// foundation; a short hash keeps it within the 32 ice-chars allowed.
std::string candidate_foundation(CandidateType type, const Address &base, const Address *server);

// Accepts "a=candidate:...", "candidate:..." and the trailing extensions that
// browsers add. Gives nothing for malformed lines, for transports other than UDP and
// for addresses that are not numeric (".local" names are never resolved); `why`
// then says which.
std::optional<Candidate> parse_candidate(std::string_view line, std::string *why = nullptr);

// "a=candidate:<foundation> <component> UDP <priority> <ip> <port> typ <type>[ raddr <ip> rport <port>]"
std::string format_candidate(const Candidate &candidate);

} // namespace rtc::ice
