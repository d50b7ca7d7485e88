#include "rtc/pc/drive_lock.h"

#include "rtc/ice/deferred_sends.h"

namespace rtc::pc::drive_lock {
namespace {

std::mutex &mutex()
{
    static std::mutex instance;
    return instance;
}

thread_local bool held = false;

} // namespace

Guard::Guard()
{
    if (held)
        return;
    mutex().lock();
    held = true;
    owns_ = true;
    ice::deferred_sends::hold();
}

Guard::~Guard()
{
    if (!owns_)
        return;
    held = false;
    mutex().unlock();
    ice::deferred_sends::release();
}

TryGuard::TryGuard()
{
    // try_lock on a mutex this thread holds is undefined: a sender inside our own
    // call chain (a log callback, say) takes the posting path instead.
    if (held || !mutex().try_lock())
        return;
    held = true;
    owns_ = true;
    ice::deferred_sends::hold();
}

TryGuard::~TryGuard()
{
    if (!owns_)
        return;
    held = false;
    mutex().unlock();
    ice::deferred_sends::release();
}

bool held_by_this_thread()
{
    return held;
}

} // namespace rtc::pc::drive_lock
