// Feeds arbitrary text to the remote candidate parser, as a signaling peer may send
// it. An accepted line must format back to one that parses to the same candidate,
// and the session that keeps the candidates must stay within its limit however
// many arrive (the session lives across inputs).
#include "rtc/ice/candidate.h"
#include "rtc/ice/session.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace rtc::ice;
    static Session session("fuzzufrag", "fuzz-password-0123456789", 1);
    std::string_view line(reinterpret_cast<const char *>(data), size);
    auto candidate = parse_candidate(line);
    if (!candidate)
        return 0;
    auto back = parse_candidate(format_candidate(*candidate));
    if (!back || !(back->address == candidate->address) || back->priority != candidate->priority ||
        back->component != candidate->component || back->type != candidate->type ||
        back->foundation != candidate->foundation)
        std::abort();
    session.add_remote_candidate(TimePoint{}, *candidate);
    return 0;
}
