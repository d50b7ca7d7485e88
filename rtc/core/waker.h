// Wakes a thread blocked in sys::Poller::wait from another thread: an eventfd on
// Linux, a loopback datagram socket that sends to itself on Windows (Winsock polls
// only sockets).
#pragma once

namespace rtc::sys {

class Waker {
public:
    Waker() = default;
    Waker(const Waker &) = delete;
    Waker &operator=(const Waker &) = delete;
    ~Waker();

    // Idempotent; false with the reason logged when the system refuses.
    bool open();
    // What to poll for readability.
    int fd() const { return fd_; }
    // Safe from any thread, also while the owner polls; a wake-up already pending
    // makes a further one a no-op.
    void wake();
    // Clears every wake-up sent so far.
    void drain();

private:
    int fd_ = -1;
};

} // namespace rtc::sys
