#include "rtc/ice/candidate.h"

#include <charconv>
#include <vector>

namespace rtc::ice {

namespace {

constexpr size_t max_fields = 64;     // a candidate line with more is not one we accept
constexpr size_t max_foundation = 32; // RFC 8839: 1*32 ice-char

std::vector<std::string_view> split_spaces(std::string_view text)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < text.size() && fields.size() <= max_fields) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t')
            ++end;
        if (end > at)
            fields.push_back(text.substr(at, end - at));
        at = end;
    }
    return fields;
}

template <typename T>
bool parse_number(std::string_view text, T &out)
{
    if (text.empty())
        return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool is_ice_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::optional<Candidate> fail(std::string *why, const char *reason)
{
    if (why)
        *why = reason;
    return std::nullopt;
}

} // namespace

const char *candidate_type_name(CandidateType type)
{
    switch (type) {
    case CandidateType::Host:
        return "host";
    case CandidateType::ServerReflexive:
        return "srflx";
    case CandidateType::PeerReflexive:
        return "prflx";
    case CandidateType::Relayed:
        return "relay";
    }
    return "host";
}

std::string candidate_foundation(CandidateType type, const Address &base, const Address *server)
{
    uint32_t hash = 2166136261u; // FNV-1a
    auto mix = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 16777619u;
    };
    mix(static_cast<uint8_t>(type));
    for (size_t i = 0; i < base.ip_size(); ++i)
        mix(base.ip[i]);
    if (server) {
        for (size_t i = 0; i < server->ip_size(); ++i)
            mix(server->ip[i]);
        mix(static_cast<uint8_t>(server->port >> 8));
        mix(static_cast<uint8_t>(server->port));
    }
    return std::to_string(hash);
}

std::optional<Candidate> parse_candidate(std::string_view line, std::string *why)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.substr(0, 2) == "a=")
        line.remove_prefix(2);
    if (line.substr(0, 10) != "candidate:")
        return fail(why, "not a candidate line");
    auto fields = split_spaces(line.substr(10));
    if (fields.size() < 8 || fields.size() > max_fields)
        return fail(why, "wrong number of fields");

    Candidate candidate;
    if (fields[0].size() > max_foundation)
        return fail(why, "foundation too long");
    for (char c : fields[0])
        if (!is_ice_char(c))
            return fail(why, "bad foundation");
    candidate.foundation = std::string(fields[0]);
    if (!parse_number(fields[1], candidate.component) || candidate.component < 1 || candidate.component > 256)
        return fail(why, "bad component");
    if (!equals_ignoring_case(fields[2], "udp"))
        return fail(why, "transport is not UDP");
    if (!parse_number(fields[3], candidate.priority) || candidate.priority == 0)
        return fail(why, "bad priority");
    uint16_t port = 0;
    if (!parse_number(fields[5], port))
        return fail(why, "bad port");
    auto address = Address::parse(fields[4], port);
    if (!address) {
        // RFC 8445 section 5.1.1.1 leaves names to mDNS; we do not resolve them.
        return fail(why, fields[4].ends_with(".local") ? "mDNS name not resolved" : "address is not numeric");
    }
    candidate.address = *address;
    if (fields[6] != "typ")
        return fail(why, "missing typ");
    if (fields[7] == "host")
        candidate.type = CandidateType::Host;
    else if (fields[7] == "srflx")
        candidate.type = CandidateType::ServerReflexive;
    else if (fields[7] == "prflx")
        candidate.type = CandidateType::PeerReflexive;
    else if (fields[7] == "relay")
        candidate.type = CandidateType::Relayed;
    else
        return fail(why, "unknown candidate type");

    // Extensions come in name/value pairs; raddr and rport are the ones we use.
    std::optional<std::string_view> raddr;
    std::optional<uint16_t> rport;
    size_t at = 8;
    for (; at + 1 < fields.size(); at += 2) {
        if (fields[at] == "raddr") {
            raddr = fields[at + 1];
        } else if (fields[at] == "rport") {
            uint16_t value = 0;
            if (!parse_number(fields[at + 1], value))
                return fail(why, "bad rport");
            rport = value;
        }
    }
    if (at != fields.size())
        return fail(why, "extension without a value");
    if (raddr && rport) {
        // Browsers hide the base as 0.0.0.0 port 0; that is just "unknown".
        if (auto related = Address::parse(*raddr, *rport))
            candidate.related = *related;
    }
    if (why)
        why->clear();
    return candidate;
}

std::string format_candidate(const Candidate &candidate)
{
    std::string line = "a=candidate:" + candidate.foundation + " " + std::to_string(candidate.component) + " UDP " +
                       std::to_string(candidate.priority) + " " + candidate.address.ip_string() + " " +
                       std::to_string(candidate.address.port) + " typ " + candidate_type_name(candidate.type);
    if (candidate.related)
        line += " raddr " + candidate.related->ip_string() + " rport " + std::to_string(candidate.related->port);
    return line;
}

} // namespace rtc::ice
