#include "rtc/core/waker.h"

#include "rtc/core/log.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/eventfd.h>
#include <unistd.h>

namespace rtc::sys {

Waker::~Waker()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool Waker::open()
{
    if (fd_ >= 0)
        return true;
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0)
        RTC_LOG_ERROR("eventfd failed: %s", std::strerror(errno));
    return fd_ >= 0;
}

void Waker::wake()
{
    uint64_t one = 1;
    if (fd_ >= 0 && ::write(fd_, &one, sizeof one) < 0 && errno != EAGAIN)
        RTC_LOG_ERROR("loop wake-up failed: %s", std::strerror(errno));
}

void Waker::drain()
{
    uint64_t count;
    if (fd_ >= 0)
        (void)!::read(fd_, &count, sizeof count); // one read resets an eventfd's counter
}

} // namespace rtc::sys
