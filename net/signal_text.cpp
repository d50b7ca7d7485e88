/*
 * Sorts incoming signaling texts by their leading word and builds outgoing ones with snprintf, so
 * each output is cut to the caller's buffer. signal_kind picks the kind, signal_payload finds the
 * body after the first LF, and the two mid readers take the media id from an offer's SDP or from a
 * candidate's header word.
 */
#include "net/signal_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

bool starts_with(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

SignalKind signal_kind(const char *text)
{
    // Ping must match the whole text while the others match only a prefix, so "pinged" is Ignored.
    if (std::strcmp(text, "ping") == 0)
        return SignalKind::Ping;
    if (starts_with(text, "offer\n"))
        return SignalKind::Offer;
    if (starts_with(text, "answer\n"))
        return SignalKind::Answer;
    if (starts_with(text, "candidate "))
        return SignalKind::Candidate;
    return SignalKind::Ignored;
}

const char *signal_payload(const char *text)
{
    const char *lf = std::strchr(text, '\n');
    return lf ? lf + 1 : nullptr;
}

bool mid_from_offer(const char *sdp, char (&mid)[SIGNAL_MID_CAPACITY])
{
    const char *found = std::strstr(sdp, "a=mid:");
    if (!found)
        return false;
    const char *value = found + std::strlen("a=mid:");
    // Stops at CR or LF, so "a=mid:0\r\n" gives "0"; a longer id is cut to 31 chars.
    const size_t length = std::strcspn(value, "\r\n");
    const size_t kept = length < SIGNAL_MID_CAPACITY - 1 ? length : SIGNAL_MID_CAPACITY - 1;
    std::memcpy(mid, value, kept);
    mid[kept] = '\0';
    return true;
}

void mid_from_candidate(const char *text, char (&mid)[SIGNAL_MID_CAPACITY])
{
    static_assert(SIGNAL_MID_CAPACITY == 32, "the scan width below is the capacity less the NUL");
    // %31s skips blanks and reads one word, so "candidate 0\na=..." yields "0"; with no word, mid
    // becomes "0".
    if (std::sscanf(text + std::strlen("candidate "), "%31s", mid) != 1)
        std::snprintf(mid, sizeof mid, "0");
}

void format_description(char *buf, size_t size, const char *type, const char *sdp)
{
    std::snprintf(buf, size, "%s\n%s", type ? type : "", sdp ? sdp : "");
}

void format_candidate(char *buf, size_t size, const char *candidate, const char *mid)
{
    const char *media = mid ? mid : "0";
    if (candidate)
        std::snprintf(buf, size, "%s %s\n%s", "candidate", media, candidate);
    else
        std::snprintf(buf, size, "%s\n%s", "candidate", media);
}

// RFC 8839 section 5.1 candidate-attribute: foundation, component, transport, priority,
// address, port, "typ host".
void format_advertised_line(char (&buf)[ADVERTISED_LINE_CAPACITY], int k, const char *address, uint16_t port)
{
    // For k = 2 the priority is two below the top and the foundation is "92", so earlier addresses
    // rank higher.
    const uint32_t priority = ADVERTISED_TOP_PRIORITY - static_cast<uint32_t>(k);
    std::snprintf(buf, sizeof buf, "a=candidate:9%d 1 UDP %" PRIu32 " %s %u typ host", k, priority, address,
                  static_cast<unsigned>(port));
}
