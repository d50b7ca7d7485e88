// Calls a callback that another thread may replace: the pointer is copied under the
// owner's lock and called after it is released, so the callback may call back into
// its object (set another callback, send, delete) without deadlocking.
#pragma once

#include <mutex>
#include <utility>

namespace rtc {

// Reads `callback` under `mutex` and, when it is set, calls it with `args`.
// Returns false when no callback was set.
template <typename Callback, typename... Args>
bool call_unlocked(std::mutex &mutex, const Callback &callback, Args &&...args)
{
    Callback copy;
    {
        std::lock_guard lock(mutex);
        copy = callback;
    }
    if (!copy)
        return false;
    copy(std::forward<Args>(args)...);
    return true;
}

} // namespace rtc
