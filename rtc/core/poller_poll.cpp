// The poller over poll_sockets (WSAPoll on Windows), for systems without epoll.
#include "rtc/core/poller.h"

#include "rtc/core/sockets.h"

#include <map>
#include <mutex>
#include <vector>

namespace rtc::sys {

struct Poller::Impl {
    struct Entry {
        short events;
        uint64_t tag;
    };
    std::mutex mutex; // guards entries and changed
    std::map<int, Entry> entries;
    bool changed = true;
    // The waiting thread's copy, rebuilt only when the entries changed.
    std::vector<PollFd> fds;
    std::vector<uint64_t> tags;
};

Poller::Poller() : impl_(std::make_unique<Impl>()) {}

Poller::~Poller() = default;

bool Poller::open()
{
    return true;
}

void Poller::add(int fd, short events, uint64_t tag)
{
    std::lock_guard lock(impl_->mutex);
    impl_->entries[fd] = {events, tag};
    impl_->changed = true;
}

void Poller::remove(int fd)
{
    std::lock_guard lock(impl_->mutex);
    impl_->changed |= impl_->entries.erase(fd) > 0;
}

int Poller::wait(ReadyEvent *events, int max, int timeout_ms)
{
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->changed) {
            impl_->fds.clear();
            impl_->tags.clear();
            for (auto &[fd, entry] : impl_->entries) {
                impl_->fds.push_back(poll_entry(fd, entry.events));
                impl_->tags.push_back(entry.tag);
            }
            impl_->changed = false;
        }
    }
    int ready = poll_sockets(impl_->fds.data(), impl_->fds.size(), timeout_ms);
    if (ready <= 0)
        return ready;
    int count = 0;
    for (size_t i = 0; i < impl_->fds.size() && count < max; ++i)
        if (impl_->fds[i].revents)
            events[count++] = {impl_->tags[i], impl_->fds[i].revents};
    return count;
}

} // namespace rtc::sys
