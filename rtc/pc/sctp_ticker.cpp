#include "rtc/pc/sctp_ticker.h"

#include "rtc/core/loop.h"
#include "rtc/core/registry.h"
#include "rtc/pc/drive_lock.h"
#include "rtc/pc/sctp_transport.h"

#include <algorithm>
#include <mutex>

namespace rtc::pc::sctp_ticker {
namespace {

constexpr uint32_t max_step_ms = 1000; // a loop stalled longer than this does not fire a burst of timers

// Guarded by `mutex` only so that the cleanup hook may reset it from another thread
// once the loop has stopped.
std::mutex mutex;
int users = 0;
bool armed = false;
loop::Clock::time_point last;

void tick();

void arm_locked()
{
    armed = true;
    loop::add_timer(loop::Clock::now() + std::chrono::milliseconds(sctp_timer_tick_ms), tick);
}

void tick()
{
    auto now = loop::Clock::now();
    uint32_t elapsed;
    {
        std::lock_guard lock(mutex);
        armed = false;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        elapsed = uint32_t(std::clamp<long long>(ms, 0, max_step_ms));
        last += std::chrono::milliseconds(elapsed);
        if (ms > max_step_ms)
            last = now;
    }
    {
        drive_lock::Guard guard;
        SctpTransport::handle_timers(elapsed);
    }
    std::lock_guard lock(mutex);
    if (users > 0 && !armed)
        arm_locked();
}

void reset_after_cleanup()
{
    std::lock_guard lock(mutex);
    armed = false; // the stopped loop dropped the timer
}

} // namespace

void acquire()
{
    add_cleanup_hook("sctp ticker", reset_after_cleanup);
    std::lock_guard lock(mutex);
    if (++users == 1 && !armed) {
        last = loop::Clock::now();
        arm_locked();
    }
}

void release()
{
    std::lock_guard lock(mutex);
    users = std::max(0, users - 1);
}

} // namespace rtc::pc::sctp_ticker
