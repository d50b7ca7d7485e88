// WebSocket framing (RFC 6455 section 5): encoding frames, and a reader that turns the
// received byte stream into whole messages and control frames, enforcing the
// protocol's rules and our size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtc::ws {

// RFC 6455 section 5.2 opcodes.
enum class Opcode : uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA
};

// RFC 6455 section 7.4.1 status codes we send.
namespace close_code {
constexpr uint16_t normal = 1000;
constexpr uint16_t going_away = 1001;
constexpr uint16_t protocol_error = 1002;
constexpr uint16_t invalid_payload = 1007; // text that is not UTF-8
constexpr uint16_t too_big = 1009;
constexpr uint16_t no_status = 1005; // reported, never sent: a close frame without a code
} // namespace close_code

constexpr size_t max_control_payload = 125; // RFC 6455 section 5.5
constexpr size_t max_frame_header = 14;     // 2 + 8 extended length + 4 mask key

// Appends one frame. A client masks with `mask_key` (RFC 6455 section 5.3); a server passes null.
void encode_frame(std::vector<uint8_t> &out, Opcode opcode, const uint8_t *payload, size_t size,
                  const uint8_t *mask_key);

// RFC 3629 UTF-8, rejecting overlong forms, surrogates and code points past U+10FFFF.
bool is_valid_utf8(const uint8_t *data, size_t size);

struct ReaderEvent {
    enum class Kind {
        None,
        Text,
        Binary,
        Ping,
        Pong,
        Close,
        Fail
    } kind = Kind::None;
    std::vector<uint8_t> payload; // message bytes, ping/pong payload, close reason
    uint16_t code = 0;            // Close: the peer's code (1005 when none); Fail: the code to close with
    std::string error;            // Fail: what went wrong
};

// Reads frames as one side of a connection: a server requires masked frames, a
// client unmasked ones (RFC 6455 section 5.1). After a Fail event the reader stays failed.
class FrameReader {
public:
    FrameReader(bool is_server, size_t max_message_size);

    // Consumes a prefix of `data` and fills `event` when one completes. Returns the
    // bytes consumed; call again with the rest while it consumes bytes or yields events.
    size_t read(const uint8_t *data, size_t size, ReaderEvent &event);
    bool failed() const { return failed_; }

private:
    size_t fail(ReaderEvent &event, uint16_t code, const char *error);

    bool is_server_;
    size_t max_message_size_;
    bool failed_ = false;
    // A fragmented data message being put together (RFC 6455 section 5.4).
    bool in_message_ = false;
    Opcode message_opcode_ = Opcode::Binary;
    std::vector<uint8_t> message_;
};

} // namespace rtc::ws
