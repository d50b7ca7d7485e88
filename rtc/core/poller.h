// The set of sockets the I/O loop waits on, kept by the system between waits where it
// can (epoll on Linux), so that a wait costs by the sockets that are ready rather than
// by all that are watched: a host's idle signaling sockets made up most of a poll().
// On Windows it is an array handed to WSAPoll, rebuilt when the set changed.
//
// add, modify and remove may be called from any thread, also while another thread
// waits; a change made during a wait applies to the next one, so the caller wakes the
// waiting thread when it needs that sooner. An event already returned by wait() may
// belong to an entry removed since: the tag tells them apart.
#pragma once

#include <cstdint>
#include <memory>

namespace rtc::sys {

struct ReadyEvent {
    uint64_t tag;  // the tag given with the entry
    short revents; // poll() bits: POLLIN, POLLOUT, POLLERR, POLLHUP
};

class Poller {
public:
    Poller();
    ~Poller();
    Poller(const Poller &) = delete;
    Poller &operator=(const Poller &) = delete;

    // Idempotent; false with the reason logged when the system refuses.
    bool open();
    // events: POLLIN and/or POLLOUT; errors and hang-ups are always reported. Adding an
    // fd already in the set replaces its entry.
    void add(int fd, short events, uint64_t tag);
    void remove(int fd);
    // Up to max events; 0 on time-out, -1 with last_error() set. A negative time-out
    // waits without end.
    int wait(ReadyEvent *events, int max, int timeout_ms);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace rtc::sys
