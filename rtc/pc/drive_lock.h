// One process-wide lock over the state that used to be the loop thread's alone:
// usrsctp (one stack for every association), each DTLS session and each peer
// connection's transport fields. The loop thread holds it while it drives them;
// a thread sending on a data channel takes it when it is free and sends at once
// instead of handing the message to the loop (one thread wake-up less per message).
// Never held while a user callback runs: callbacks are queued, not called.
#pragma once

#include <mutex>

namespace rtc::pc::drive_lock {

// Blocking; for the loop thread's entry points. Nested in a thread that already
// holds the lock it does nothing.
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

private:
    bool owns_ = false;
};

// Non-blocking; owns() is false when another thread drives (or this one already does).
class TryGuard {
public:
    TryGuard();
    ~TryGuard();
    TryGuard(const TryGuard &) = delete;
    TryGuard &operator=(const TryGuard &) = delete;
    bool owns() const { return owns_; }

private:
    bool owns_ = false;
};

bool held_by_this_thread();

} // namespace rtc::pc::drive_lock
