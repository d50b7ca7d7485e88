// The signaling texts exchanged on the WebSocket: recognising what arrived and
// formatting what goes out. Pure functions on caller-owned buffers.
#ifndef ZARVOLT_NET_SIGNAL_TEXT_H
#define ZARVOLT_NET_SIGNAL_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

constexpr size_t SIGNAL_TEXT_CAPACITY = 16384;   // chars incl. NUL of one outgoing description or candidate
constexpr size_t ADVERTISED_LINE_CAPACITY = 160; // chars incl. NUL of one advertised candidate line
constexpr size_t SIGNAL_MID_CAPACITY = 32;       // chars incl. NUL of a media id
// ICE priority of a host candidate (RFC 8445 section 5.1.2.1): type preference 126, local
// preference 65535, component 1; each later advertised address ranks one lower.
constexpr uint32_t ADVERTISED_TOP_PRIORITY = (126u << 24) + (65535u << 8) + (256u - 1u);

enum class SignalKind {
    Ping,      // exactly "ping": answered "pong" in any state
    Offer,     // "offer\n" + SDP
    Answer,    // "answer\n" + SDP
    Candidate, // "candidate " + mid + "\n" + candidate line
    Ignored,   // anything else, "pong" and end-of-gathering among them
};

SignalKind signal_kind(const char *text);
// What follows the first LF; null when the text has none.
const char *signal_payload(const char *text);

// The value after "a=mid:" in an offer, up to CR or LF, cut to 31 chars. False (mid
// untouched) when the offer has none.
bool mid_from_offer(const char *sdp, char (&mid)[SIGNAL_MID_CAPACITY]);
// The first word after "candidate " (white space skipped, cut to 31 chars), "0" when none.
void mid_from_candidate(const char *text, char (&mid)[SIGNAL_MID_CAPACITY]);

// "<type>\n<sdp>"; cut to fit.
void format_description(char *buf, size_t size, const char *type, const char *sdp);
// "candidate <mid>\n<candidate>", or "candidate\n<mid>" when the library gives no
// candidate (end of gathering); mid "0" when none. Cut to fit.
void format_candidate(char *buf, size_t size, const char *candidate, const char *mid);
// The k-th advertised host candidate line for address and port.
void format_advertised_line(char (&buf)[ADVERTISED_LINE_CAPACITY], int k, const char *address, uint16_t port);

constexpr size_t ADVERTISE_WORK_CAPACITY = 256; // chars incl. NUL, as large as the host's copy

// Calls visit(k, address) for each address in a ", "-separated list (empty pieces skipped),
// k counting from 0. The list is copied into a working buffer first (cut to fit).
template <typename Visit>
void for_each_advertised(const char *list, Visit visit)
{
    char work[ADVERTISE_WORK_CAPACITY];
    std::snprintf(work, sizeof work, "%s", list ? list : "");
    char *save = nullptr;
    int k = 0;
    for (char *address = strtok_r(work, ", ", &save); address; address = strtok_r(nullptr, ", ", &save))
        visit(k++, static_cast<const char *>(address));
}

#endif
