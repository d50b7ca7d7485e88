/*
 * Frames the peer connection's local description and candidates as signaling texts on the
 * WebSocket, with a first line naming the type (or "candidate" and its mid) and the payload after
 * the newline, and parses received texts back.
 */
#include "rtt_signaling.h"

#include "rtc/rtc.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace rtt {

void send_description(int, const char *sdp, const char *type, void *ws_id)
{
    const std::string text = std::string(type) + "\n" + sdp;
    rtcSendMessage(*static_cast<int *>(ws_id), text.c_str(), -1);
}

void send_candidate(int, const char *cand, const char *mid, void *ws_id)
{
    if (!cand || !*cand)
        return;
    // A missing or empty mid is sent as "0", so the receiver always finds a word after "candidate
    // ".
    const std::string text = std::string("candidate ") + (mid && *mid ? mid : "0") + "\n" + cand;
    rtcSendMessage(*static_cast<int *>(ws_id), text.c_str(), -1);
}

void add_candidate(int pc, const char *text)
{
    char mid[32] = "0";
    std::sscanf(text + std::strlen("candidate "), "%31s", mid);
    rtcAddRemoteCandidate(pc, payload_of(text), mid);
}

const char *payload_of(const char *text)
{
    const char *lf = std::strchr(text, '\n');
    return lf ? lf + 1 : "";
}

} // namespace rtt
