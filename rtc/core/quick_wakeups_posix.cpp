#include "rtc/core/quick_wakeups.h"

#include "rtc/core/log.h"

#ifdef __linux__
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#endif

namespace rtc::sys {

#ifdef __linux__
namespace {

// The kernel's struct sched_attr; the C library declares no wrapper for it.
struct SchedAttr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
};

// The shortest turn the kernel grants a normal thread. Under the EEVDF scheduler
// (Linux 6.6) a short requested slice gives a thread an early deadline each time it
// wakes, so it preempts threads that have run for a while; from Linux 6.12 a normal
// thread may request one (sched_runtime) without any privilege.
constexpr uint64_t slice_ns = 100 * 1000;

} // namespace

void prefer_quick_wakeups()
{
    SchedAttr attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 || attr.sched_policy != SCHED_OTHER)
        return; // left as the application made it
    attr.size = sizeof attr;
    attr.sched_flags = 0;
    attr.sched_runtime = slice_ns;
    // Older kernels refuse or ignore the request; the thread then runs as before.
    if (syscall(SYS_sched_setattr, 0, &attr, 0) != 0)
        RTC_LOG_DEBUG("no short scheduler slice for the I/O thread: %s", std::strerror(errno));
}
#else
void prefer_quick_wakeups() {}
#endif

} // namespace rtc::sys
