// The game's signaling texts for the round-trip peers, on the rtc library directly.
#pragma once

namespace rtt {

// Local description and candidate callbacks; the user pointer of the peer connection
// must point at the int that holds its signaling socket's id.
void send_description(int pc, const char *sdp, const char *type, void *ws_id);
void send_candidate(int pc, const char *cand, const char *mid, void *ws_id);
// Adds the candidate of a "candidate MID\nLINE" text to pc.
void add_candidate(int pc, const char *text);
// The description after the first line of an "offer\n" or "answer\n" text.
const char *payload_of(const char *text);

} // namespace rtt
