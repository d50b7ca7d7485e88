// Drives the frame reader, as server and as client, with arbitrary bytes cut into
// arbitrary chunks, as a peer would send them.
#include "rtc/ws/frame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr size_t fuzz_max_message = 4096; // small, so the size limit is reached often

void drive(bool is_server, const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    size_t chunk = 1 + data[0] % 64;
    rtc::ws::FrameReader reader(is_server, fuzz_max_message);
    std::vector<uint8_t> pending;
    for (size_t offset = 1; offset < size && !reader.failed(); offset += chunk) {
        size_t take = size - offset < chunk ? size - offset : chunk;
        pending.insert(pending.end(), data + offset, data + offset + take);
        for (;;) {
            rtc::ws::ReaderEvent event;
            size_t used = reader.read(pending.data(), pending.size(), event);
            if (used > pending.size())
                __builtin_trap();
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
            if (event.kind == rtc::ws::ReaderEvent::Kind::Fail ||
                (used == 0 && event.kind == rtc::ws::ReaderEvent::Kind::None))
                break;
            if ((event.kind == rtc::ws::ReaderEvent::Kind::Text || event.kind == rtc::ws::ReaderEvent::Kind::Binary) &&
                event.payload.size() > fuzz_max_message)
                __builtin_trap(); // the limit must hold
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    drive(true, data, size);
    drive(false, data, size);
    return 0;
}
