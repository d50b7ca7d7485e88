#include "rtc/ws/frame_input.h"

#include <cstring>

namespace rtc::ws {

FrameInput::FrameInput(bool is_server, size_t max_message_size) : reader_(is_server, max_message_size) {}

uint8_t *FrameInput::prepare(size_t size)
{
    // Drop the consumed bytes once they are at least as many as those still waiting:
    // the buffer then holds at most twice the unfinished frame (or HTTP head) and one
    // read, and each byte is moved at most once on average.
    size_t waiting = this->size();
    if (offset_ > 0 && offset_ >= waiting) {
        std::memmove(buffer_.data(), buffer_.data() + offset_, waiting);
        buffer_.resize(waiting);
        offset_ = 0;
    }
    used_ = buffer_.size();
    buffer_.resize(used_ + size);
    return buffer_.data() + used_;
}

void FrameInput::commit(size_t bytes)
{
    buffer_.resize(used_ + bytes);
}

void FrameInput::clear()
{
    buffer_.clear();
    offset_ = 0;
}

void FrameInput::next(ReaderEvent &event)
{
    for (;;) {
        size_t consumed = reader_.read(data(), size(), event);
        offset_ += consumed;
        if (event.kind != ReaderEvent::Kind::None || consumed == 0)
            return;
        // A fragment went into the message being put together; read on.
    }
}

} // namespace rtc::ws
