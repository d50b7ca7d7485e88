// Fuzz target: a script of network events for one match (opens, closes, messages of any
// bytes from any peer number, steps, hello deadlines). Nothing a peer sends may crash the
// host, index past a table or leave the roster and the world disagreeing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "host/host_log.h"
#include "host/match.h"

namespace {

class NullIo : public MatchIo {
public:
    bool send(int32_t, NetChannel, const uint8_t *, size_t) override { return true; }
    void kick(int32_t) override {}
};

// Each player slot is held by exactly one peer that says so, and only present robots hold slots.
void check_roster(const Match &match)
{
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        const int32_t peer = match.roster.peer_of_slot[slot];
        const bool held = peer >= 0;
        if (held != (match.world.players[slot].present != 0))
            std::abort();
        if (held && (match.roster.peers[peer].stage != PEER_PLAYER || match.roster.peers[peer].slot != slot))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    host_log_silence(true);
    auto match = std::make_unique<Match>();
    match_init(*match, 7);
    NullIo io;
    HostClock::time_point now{};
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t op = data[at] % 6;
        const int32_t peer = static_cast<int8_t>(data[at + 1]); // -128 to 127: out-of-range numbers too
        at += 2;
        switch (op) {
        case 0:
            match_handle(*match, {NET_EVENT_OPEN, peer, 0, 0, nullptr}, now, io);
            break;
        case 1:
            match_handle(*match, {NET_EVENT_CLOSED, peer, 0, 0, nullptr}, now, io);
            break;
        case 2:
        case 3: {
            const size_t len = at < size ? data[at] : 0;
            ++at;
            const size_t take = len < size - std::min(at, size) ? len : size - std::min(at, size);
            match_handle(*match,
                         {NET_EVENT_MESSAGE, peer, op - 2, static_cast<int32_t>(take), take ? data + at : nullptr}, now,
                         io);
            at += take;
            break;
        }
        case 4:
            match_step(*match, io);
            break;
        case 5:
            now += std::chrono::seconds(data[at - 1] % 16);
            match_expire_hellos(*match, now, io);
            break;
        }
        check_roster(*match);
    }
    return 0;
}
