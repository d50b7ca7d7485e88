// Bytes received on one WebSocket connection and not yet consumed, and the frame
// reader over them. The connection reads into prepare()/commit(), takes the HTTP head
// from data()/consume() while the handshake runs, and then events from next().
// What it holds stays within a small multiple of the largest frame the reader accepts
// (or of the HTTP head) plus one read, however the peer splits its stream.
#pragma once

#include "rtc/ws/frame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtc::ws {

class FrameInput {
public:
    FrameInput(bool is_server, size_t max_message_size);

    // Room for one read of `size` bytes after the unconsumed ones.
    uint8_t *prepare(size_t size);
    // After that read: the first `bytes` of the room hold data.
    void commit(size_t bytes);

    const uint8_t *data() const { return buffer_.data() + offset_; }
    size_t size() const { return buffer_.size() - offset_; }
    void consume(size_t bytes) { offset_ += bytes; }
    void clear();

    // The next event from the unconsumed bytes; Kind::None when more are needed.
    void next(ReaderEvent &event);

    // Bytes held, consumed ones included: what one peer makes us keep.
    size_t held() const { return buffer_.size(); }

private:
    std::vector<uint8_t> buffer_;
    size_t offset_ = 0; // consumed bytes at the front of buffer_
    size_t used_ = 0;   // buffer_.size() before the room of prepare()
    FrameReader reader_;
};

} // namespace rtc::ws
