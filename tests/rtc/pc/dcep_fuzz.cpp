// Feeds arbitrary bytes to the DCEP parser; an accepted open must encode back to a
// message that parses to the same label and protocol.
#include "rtc/pc/dcep.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto message = rtc::pc::parse_dcep(data, size);
    if (!message || !std::holds_alternative<rtc::pc::DcepOpen>(*message))
        return 0;
    const auto &open = std::get<rtc::pc::DcepOpen>(*message);
    auto bytes = rtc::pc::encode_dcep_open(open);
    auto back = rtc::pc::parse_dcep(bytes.data(), bytes.size());
    if (!back || std::get<rtc::pc::DcepOpen>(*back).label != open.label ||
        std::get<rtc::pc::DcepOpen>(*back).protocol != open.protocol)
        std::abort();
    return 0;
}
