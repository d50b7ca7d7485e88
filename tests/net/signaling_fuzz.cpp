// Feeds arbitrary signaling texts to a host slot and a client slot, and checks what
// the readers extract stays inside its bounds.
#include "fake_rtc.h"
#include "local_context.h"
#include "net/callbacks.h"
#include "net/signal_text.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the side, whether the slot has a peer connection, and a
    // keyword to start with, so random input reaches every branch.
    static const char *const prefixes[] = {"", "offer\n", "answer\n", "candidate ", "offer\na=mid:", "ping"};
    const bool is_host = data[0] & 1;
    const bool has_pc = data[0] & 2;
    const std::string text = std::string(prefixes[(data[0] >> 2) % 6]) +
                             std::string(reinterpret_cast<const char *>(data + 1), size - 1); // a NUL ends it early

    fake_rtc::reset();
    LocalContext ctx(is_host);
    std::snprintf(ctx->advertise, sizeof ctx->advertise, "192.0.2.1, 2001:db8::1");
    PeerRef ref = ctx.take(1);
    ctx.peer(1).ws = 5;
    ctx.peer(1).pc = has_pc ? 6 : -1;
    ws_on_message(5, text.c_str(), -1, &ref);
    ws_on_message(5, text.data(), static_cast<int>(text.size()), &ref);
    if (std::strlen(ctx.peer(1).mid) >= SIGNAL_MID_CAPACITY)
        std::abort();

    char mid[SIGNAL_MID_CAPACITY];
    mid_from_offer(text.c_str(), mid);
    if (signal_kind(text.c_str()) == SignalKind::Candidate) {
        mid_from_candidate(text.c_str(), mid);
        if (std::strlen(mid) >= SIGNAL_MID_CAPACITY || mid[0] == '\0')
            std::abort();
    }
    // The texts a host would send back for this slot.
    pc_on_local_description(6, text.c_str(), "answer", &ref);
    pc_on_local_candidate(6, text.c_str(), ctx.peer(1).mid, &ref);
    for (const fake_rtc::Call &c : fake_rtc::calls_of("rtcSendMessage"))
        if (c.text.size() >= SIGNAL_TEXT_CAPACITY)
            std::abort();
    return 0;
}
