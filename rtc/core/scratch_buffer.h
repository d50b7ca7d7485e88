// A per-thread read buffer that is not zero-filled: a page of it is first touched,
// and so faulted in, only when a read fills it. Zero-filling 64 KiB touched all 16
// pages at a thread's first read, on the way of a connection's set-up, and a page
// fault costs tens of microseconds on a busy virtual machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rtc {

class ScratchBuffer {
public:
    explicit ScratchBuffer(size_t size) : bytes_(new uint8_t[size]), size_(size) {}

    uint8_t *data() { return bytes_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> bytes_; // default-initialised: left as the allocator gives it
    size_t size_;
};

} // namespace rtc
