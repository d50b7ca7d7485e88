// Records what the library's callbacks report, for tests to wait on with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace rtc_test {

using namespace std::chrono_literals;

constexpr auto wait_limit = 10s; // every wait in these tests ends by then

struct Event {
    enum Kind {
        Open,
        Closed,
        Error,
        Text,
        Binary,
        Client
    } kind;
    int id = 0;
    std::string data; // message bytes or error text; Client: unused
    int other = 0;    // Client: the new socket id
};

class Waiter {
public:
    void add(Event event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    // Waits until `done` holds for the events so far; false on time-out.
    bool wait(const std::function<bool(const std::vector<Event> &)> &done, std::chrono::milliseconds limit = wait_limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(events_); });
    }
    bool wait_count(Event::Kind kind, size_t count)
    {
        return wait([&](const std::vector<Event> &events) { return count_of(events, kind) >= count; });
    }
    std::vector<Event> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    static size_t count_of(const std::vector<Event> &events, Event::Kind kind)
    {
        size_t n = 0;
        for (auto &e : events)
            n += e.kind == kind;
        return n;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// rtc callbacks that forward to the Waiter set as user pointer.
inline Waiter &of(void *ptr)
{
    return *static_cast<Waiter *>(ptr);
}
inline void on_open(int id, void *ptr)
{
    of(ptr).add({Event::Open, id, {}, 0});
}
inline void on_closed(int id, void *ptr)
{
    of(ptr).add({Event::Closed, id, {}, 0});
}
inline void on_error(int id, const char *error, void *ptr)
{
    of(ptr).add({Event::Error, id, error, 0});
}
inline void on_message(int id, const char *data, int size, void *ptr)
{
    if (size < 0)
        of(ptr).add({Event::Text, id, std::string(data), 0});
    else
        of(ptr).add({Event::Binary, id, std::string(data, static_cast<size_t>(size)), 0});
}

} // namespace rtc_test
