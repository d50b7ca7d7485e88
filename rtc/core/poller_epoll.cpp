#include "rtc/core/poller.h"

#include "rtc/core/log.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace rtc::sys {

struct Poller::Impl {
    int fd = -1;
    std::vector<epoll_event> ready; // the waiting thread's own
};

namespace {

uint32_t epoll_bits(short events)
{
    return ((events & POLLIN) ? EPOLLIN : 0u) | ((events & POLLOUT) ? EPOLLOUT : 0u);
}

short poll_bits(uint32_t events)
{
    return static_cast<short>(((events & EPOLLIN) ? POLLIN : 0) | ((events & EPOLLOUT) ? POLLOUT : 0) |
                              ((events & EPOLLERR) ? POLLERR : 0) | ((events & EPOLLHUP) ? POLLHUP : 0));
}

} // namespace

Poller::Poller() : impl_(std::make_unique<Impl>()) {}

Poller::~Poller()
{
    if (impl_->fd >= 0)
        ::close(impl_->fd);
}

bool Poller::open()
{
    if (impl_->fd >= 0)
        return true;
    impl_->fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (impl_->fd < 0)
        RTC_LOG_ERROR("epoll_create1 failed: %s", std::strerror(errno));
    return impl_->fd >= 0;
}

void Poller::add(int fd, short events, uint64_t tag)
{
    epoll_event entry{};
    entry.events = epoll_bits(events);
    entry.data.u64 = tag;
    if (::epoll_ctl(impl_->fd, EPOLL_CTL_ADD, fd, &entry) == 0)
        return;
    if (errno != EEXIST || ::epoll_ctl(impl_->fd, EPOLL_CTL_MOD, fd, &entry) != 0)
        RTC_LOG_ERROR("cannot watch fd %d: %s", fd, std::strerror(errno));
}

void Poller::remove(int fd)
{
    // Not there (never added, or closed already, which drops it) is no error.
    if (::epoll_ctl(impl_->fd, EPOLL_CTL_DEL, fd, nullptr) != 0 && errno != ENOENT && errno != EBADF)
        RTC_LOG_ERROR("cannot unwatch fd %d: %s", fd, std::strerror(errno));
}

int Poller::wait(ReadyEvent *events, int max, int timeout_ms)
{
    if (impl_->ready.size() < static_cast<size_t>(max))
        impl_->ready.resize(static_cast<size_t>(max));
    int count = ::epoll_wait(impl_->fd, impl_->ready.data(), max, timeout_ms);
    for (int i = 0; i < count; ++i)
        events[i] = {impl_->ready[static_cast<size_t>(i)].data.u64,
                     poll_bits(impl_->ready[static_cast<size_t>(i)].events)};
    return count;
}

} // namespace rtc::sys
