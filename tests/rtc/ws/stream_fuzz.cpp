// Feeds one WebSocket connection's input path a stream cut at points the input
// chooses, as a peer's writes would arrive: the HTTP head first (unless the first
// byte skips it), then frames, through the same FrameInput the connection reads
// into. Stateful across chunks, so it sees what the connection keeps between reads.
//
// Input: a mode byte (bit 0: server side, bit 1: start after the handshake), then
// chunks, each a length byte (0 means a full read) and that many stream bytes.
#include "rtc/ws/frame_input.h"
#include "rtc/ws/handshake.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t fuzz_max_message = 256; // small, so that growth and the size limit show in short inputs
constexpr size_t full_read = 4096;

// What one connection may hold after a read: the consumed bytes are dropped once they
// are as many as the waiting ones, and what waits is at most an unfinished head or
// frame.
size_t held_limit(bool in_handshake, size_t read)
{
    size_t waiting = in_handshake ? rtc::ws::max_handshake_bytes : fuzz_max_message + rtc::ws::max_frame_header;
    return 2 * waiting + read;
}

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using rtc::ws::ReaderEvent;
    if (size == 0)
        return 0;
    bool is_server = data[0] & 1;
    bool in_handshake = !(data[0] & 2);
    rtc::ws::FrameInput input(is_server, fuzz_max_message);
    size_t at = 1;
    while (at < size) {
        size_t length = data[at++];
        size_t room = length == 0 ? full_read : length;
        size_t take = std::min(room, size - at);
        std::memcpy(input.prepare(room), data + at, take);
        input.commit(take);
        at += take;
        check(input.held() <= held_limit(in_handshake, room));

        if (in_handshake) {
            rtc::ws::HttpHead head;
            size_t head_size = 0;
            auto status =
                rtc::ws::parse_http_head(reinterpret_cast<const char *>(input.data()), input.size(), head, head_size);
            if (status == rtc::ws::HeadStatus::Invalid)
                return 0; // the connection answers 400 or fails and reads no more
            if (status == rtc::ws::HeadStatus::Incomplete)
                continue;
            check(head_size <= input.size());
            input.consume(head_size);
            in_handshake = false;
        }
        for (;;) {
            ReaderEvent event;
            input.next(event);
            if (event.kind == ReaderEvent::Kind::None)
                break;
            if (event.kind == ReaderEvent::Kind::Fail)
                return 0; // the connection closes and discards the rest
            if (event.kind == ReaderEvent::Kind::Text || event.kind == ReaderEvent::Kind::Binary)
                check(event.payload.size() <= fuzz_max_message);
            if (event.kind == ReaderEvent::Kind::Close)
                return 0; // nothing is read after a close frame
        }
    }
    return 0;
}
