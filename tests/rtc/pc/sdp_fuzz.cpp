// Feeds arbitrary text to the description parser as both offer and answer, and
// checks that whatever it accepts writes out and parses back.
#include "rtc/pc/sdp.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    for (const char *type : {"offer", "answer"}) {
        auto description = rtc::pc::parse_description(text, type);
        if (!description)
            continue;
        auto again = rtc::pc::parse_description(rtc::pc::write_description(*description), type);
        if (!again || again->fingerprint != description->fingerprint)
            std::abort();
    }
    return 0;
}
