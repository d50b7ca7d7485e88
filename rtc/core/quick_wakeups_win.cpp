#include "rtc/core/quick_wakeups.h"

namespace rtc::sys {

// Windows has no request of this kind short of a higher priority, which is not ours
// to take.
void prefer_quick_wakeups() {}

} // namespace rtc::sys
