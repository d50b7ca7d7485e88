#include "rtc/core/loop.h"

#include "rtc/core/dispatch.h"
#include "rtc/core/log.h"
#include "rtc/core/poller.h"
#include "rtc/core/quick_wakeups.h"
#include "rtc/core/sockets.h"
#include "rtc/core/waker.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace rtc::loop {
namespace {

struct Watch {
    uint64_t serial = 0; // tells a replaced watch of a reused fd apart
    short events = 0;
    std::shared_ptr<FdCallback> callback;
};

struct State {
    std::mutex mutex;
    std::thread thread;
    bool running = false;
    bool stopping = false;
    bool self_stopped = false; // stop() came from a callback on the loop thread, which finishes it
    std::condition_variable stopped;
    sys::Waker waker;   // made once and kept open, so a wake-up may be sent outside the lock
    sys::Poller poller; // the watches and the waker; made once, changed under the lock
    // The loop thread is blocked in poll() until poll_until; only then does new work
    // need a wake-up (each costs the writer a syscall and the loop a round).
    bool polling = false;
    bool wake_pending = false;
    // Set while the loop thread is in a turn, between two polls: posted work then
    // reaches it before it next sleeps, with no wake-up. Read without the lock.
    std::atomic<bool> in_turn{false};
    Clock::time_point poll_until;
    std::deque<Task> tasks;
    std::map<std::pair<Clock::time_point, TimerId>, Task> timers;
    std::unordered_map<TimerId, Clock::time_point> timer_deadlines;
    std::unordered_map<int, Watch> watches;
    // Counts the changes of `watches`: the loop refreshes its copy only when it moved.
    std::atomic<uint64_t> watch_changes{1};
    TimerId next_timer = 1;
    uint64_t next_watch_serial = 1;
};

thread_local bool on_loop_thread = false;

constexpr int max_events_per_wait = 64;
constexpr uint64_t waker_tag = ~uint64_t(0); // no watch has it: its fd half would be -1

// A poller entry names its watch, so that an event of a watch replaced or removed
// since the wait (perhaps with its fd reused) is told apart.
uint64_t watch_tag(int fd, uint64_t serial)
{
    return (serial << 32) | static_cast<uint32_t>(fd);
}

int tag_fd(uint64_t tag)
{
    return static_cast<int>(static_cast<uint32_t>(tag));
}

uint32_t tag_serial(uint64_t tag)
{
    return static_cast<uint32_t>(tag >> 32);
}

constexpr int stop_task_rounds = 4; // tasks posted by tasks while stopping: a few rounds, then give up

// Never destroyed: a process may exit without rtcCleanup while the I/O thread still
// runs, and a joinable std::thread destroyed at exit would abort it.
State &state()
{
    static State &instance = *new State;
    return instance;
}

// Called under the lock. Returns the waker to wake once the lock is released, or
// null when the loop thread will see the change anyway: it is running, or a wake-up
// is already on its way. Waking after unlocking keeps the woken loop thread from
// blocking at once on the lock its waker still holds.
sys::Waker *wake_needed(State &s, Clock::time_point deadline = Clock::time_point::min())
{
    if (!s.polling || s.wake_pending || deadline >= s.poll_until)
        return nullptr;
    s.wake_pending = true;
    return &s.waker;
}

void wake(sys::Waker *waker)
{
    if (waker)
        waker->wake();
}

// Poll time-out in ms until the earliest timer; -1 when none. Called under the lock;
// records until when the loop will sleep.
int poll_timeout(State &s, Clock::time_point now)
{
    s.poll_until = now;
    if (!s.tasks.empty())
        return 0;
    if (s.timers.empty()) {
        s.poll_until = Clock::time_point::max();
        return -1;
    }
    auto deadline = s.timers.begin()->first.first;
    if (deadline <= now)
        return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (ms > 60000)
        ms = 60000;
    s.poll_until = now + std::chrono::milliseconds(ms);
    return static_cast<int>(ms);
}

// The end of a stop, once the loop thread has quit: drops what is left and lets the
// next use start a new thread. Called under the lock; releases it.
void finish_stop(State &s, std::unique_lock<std::mutex> &lock)
{
    std::deque<Task> tasks;
    std::map<std::pair<Clock::time_point, TimerId>, Task> timers;
    std::unordered_map<int, Watch> watches;
    tasks.swap(s.tasks);
    timers.swap(s.timers);
    watches.swap(s.watches);
    for (auto &entry : watches)
        s.poller.remove(entry.first);
    ++s.watch_changes;
    s.timer_deadlines.clear();
    s.running = false;
    s.stopping = false;
    s.self_stopped = false;
    lock.unlock();
    s.stopped.notify_all();
    // The dropped tasks, timers and callbacks are destroyed here, outside the lock.
}

// Lets the closes that rtcCleanup just posted run before the loop quits. Loop thread.
void run_closing_tasks(State &s)
{
    std::unique_lock lock(s.mutex);
    for (int round = 0; round < stop_task_rounds && !s.tasks.empty(); ++round) {
        std::deque<Task> tasks;
        tasks.swap(s.tasks);
        lock.unlock();
        for (auto &task : tasks)
            task();
        // What the tasks captured may take its own locks when released: never under ours.
        tasks.clear();
        lock.lock();
    }
    lock.unlock();
    dispatch::run_hosted();
}

// A watch as the loop thread last copied it.
struct Watched {
    uint64_t serial;
    std::shared_ptr<FdCallback> callback;
};

void run(State &s)
{
    on_loop_thread = true;
    sys::prefer_quick_wakeups();
    // Callbacks that objects let run here go between the work items below, when this
    // thread holds no lock.
    dispatch::QueueHost queue_host;
    // The watches, copied when they changed: most turns find them as they were, and
    // looking each event up in the shared map would take the lock every time.
    std::unordered_map<int, Watched> watched;
    uint64_t copied_at = 0;
    sys::ReadyEvent events[max_events_per_wait];
    for (;;) {
        std::unique_lock lock(s.mutex);
        if (s.stopping) {
            lock.unlock();
            run_closing_tasks(s);
            lock.lock();
            if (s.self_stopped)
                finish_stop(s, lock);
            return;
        }
        std::unordered_map<int, Watched> released; // destroyed outside the lock
        if (copied_at != s.watch_changes) {
            released.swap(watched);
            for (auto &[fd, watch] : s.watches)
                watched.emplace(fd, Watched{watch.serial, watch.callback});
            copied_at = s.watch_changes;
        }
        int timeout = poll_timeout(s, Clock::now());
        s.polling = timeout != 0;
        if (s.polling)
            s.in_turn.store(false, std::memory_order_relaxed);
        lock.unlock();
        released.clear();

        int ready = s.poller.wait(events, max_events_per_wait, timeout);
        if (int error = ready < 0 ? sys::last_error() : 0; error && error != EINTR) {
            RTC_LOG_ERROR("poll failed: %s", sys::error_text(error).c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // avoid a hot spin on a persistent error
        }
        for (int i = 0; i < ready; ++i)
            if (events[i].tag == waker_tag) {
                s.waker.drain();
                break;
            }
        lock.lock();
        s.polling = false;
        s.wake_pending = false;
        s.in_turn.store(true, std::memory_order_relaxed);
        lock.unlock();

        for (int i = 0; i < ready; ++i) {
            const sys::ReadyEvent &event = events[i];
            // An entry newer than the copy waits for the next turn, which copies again.
            auto found = watched.find(tag_fd(event.tag));
            if (event.tag == waker_tag || found == watched.end() ||
                static_cast<uint32_t>(found->second.serial) != tag_serial(event.tag))
                continue;
            FdCallback *callback = found->second.callback.get(); // kept alive by `watched`
            if (s.watch_changes != copied_at) {
                // Skip a watch removed or replaced by an earlier callback of this round.
                lock.lock();
                auto current = s.watches.find(found->first);
                if (current == s.watches.end() || current->second.serial != found->second.serial)
                    callback = nullptr;
                lock.unlock();
            }
            if (callback)
                (*callback)(event.revents);
            dispatch::run_hosted();
        }

        lock.lock();
        std::vector<Task> due;
        auto now = Clock::now();
        while (!s.timers.empty() && s.timers.begin()->first.first <= now) {
            auto node = s.timers.extract(s.timers.begin());
            s.timer_deadlines.erase(node.key().second);
            due.push_back(std::move(node.mapped()));
        }
        std::deque<Task> tasks;
        tasks.swap(s.tasks);
        lock.unlock();
        for (auto &task : due)
            task();
        for (auto &task : tasks)
            task();
        dispatch::run_hosted();
    }
}

// Called under the lock.
void ensure_running(State &s)
{
    if (s.running)
        return;
    if (!s.waker.open())
        RTC_LOG_FATAL("the I/O loop cannot be woken");
    if (!s.poller.open())
        RTC_LOG_FATAL("the I/O loop cannot wait on sockets");
    s.poller.add(s.waker.fd(), POLLIN, waker_tag);
    s.waker.drain(); // a late wake-up from before the last stop
    s.polling = false;
    s.wake_pending = false;
    s.running = true;
    s.stopping = false;
    s.thread = std::thread([&s] { run(s); });
}

} // namespace

void post(Task task)
{
    auto &s = state();
    sys::Waker *waker;
    {
        std::lock_guard lock(s.mutex);
        ensure_running(s);
        s.tasks.push_back(std::move(task));
        waker = wake_needed(s);
    }
    wake(waker);
}

TimerId add_timer(Clock::time_point deadline, Task task)
{
    auto &s = state();
    sys::Waker *waker;
    TimerId id;
    {
        std::lock_guard lock(s.mutex);
        ensure_running(s);
        id = s.next_timer++;
        s.timers.emplace(std::make_pair(deadline, id), std::move(task));
        s.timer_deadlines.emplace(id, deadline);
        waker = wake_needed(s, deadline); // only a deadline before the current sleep ends
    }
    wake(waker);
    return id;
}

void cancel_timer(TimerId id)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    auto found = s.timer_deadlines.find(id);
    if (found == s.timer_deadlines.end())
        return;
    s.timers.erase(std::make_pair(found->second, id));
    s.timer_deadlines.erase(found);
}

void watch(int fd, bool readable, bool writable, FdCallback callback)
{
    auto &s = state();
    std::shared_ptr<FdCallback> replaced; // destroyed outside the lock
    sys::Waker *waker;
    {
        std::lock_guard lock(s.mutex);
        ensure_running(s);
        Watch &w = s.watches[fd];
        w.serial = s.next_watch_serial++;
        w.events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
        replaced = std::move(w.callback);
        w.callback = std::make_shared<FdCallback>(std::move(callback));
        s.poller.add(fd, w.events, watch_tag(fd, w.serial));
        ++s.watch_changes;
        waker = wake_needed(s);
    }
    wake(waker);
}

void set_interest(int fd, bool readable, bool writable)
{
    auto &s = state();
    sys::Waker *waker = nullptr;
    {
        std::lock_guard lock(s.mutex);
        auto found = s.watches.find(fd);
        if (found == s.watches.end())
            return;
        short events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
        if (found->second.events != events) {
            found->second.events = events;
            s.poller.add(fd, events, watch_tag(fd, found->second.serial));
            ++s.watch_changes;
            waker = wake_needed(s);
        }
    }
    wake(waker);
}

void unwatch(int fd)
{
    auto &s = state();
    std::shared_ptr<FdCallback> dropped; // destroyed outside the lock
    sys::Waker *waker;
    {
        std::lock_guard lock(s.mutex);
        auto found = s.watches.find(fd);
        if (found == s.watches.end())
            return;
        dropped = std::move(found->second.callback);
        s.watches.erase(found);
        s.poller.remove(fd);
        ++s.watch_changes;
        waker = wake_needed(s);
    }
    wake(waker);
}

bool in_turn()
{
    return state().in_turn.load(std::memory_order_relaxed);
}

bool in_loop_thread()
{
    return on_loop_thread;
}

void stop()
{
    auto &s = state();
    std::thread thread;
    sys::Waker *waker;
    {
        std::unique_lock lock(s.mutex);
        if (on_loop_thread) {
            // From a callback that runs on the loop thread (rtcCleanup inside it): the
            // closes run here, as the loop would run them before quitting, and the
            // thread, which cannot join itself, quits once the callback returns.
            if (!s.running || s.stopping)
                return;
            s.stopping = true;
            s.self_stopped = true;
            s.thread.detach();
            lock.unlock();
            run_closing_tasks(s);
            return;
        }
        if (s.self_stopped) {
            s.stopped.wait(lock, [&] { return !s.running; });
            return;
        }
        if (!s.running)
            return;
        s.stopping = true;
        thread = std::move(s.thread);
        waker = &s.waker;
    }
    wake(waker); // unconditionally: the thread may be just about to poll
    thread.join();
    std::unique_lock lock(s.mutex);
    finish_stop(s, lock);
}

} // namespace rtc::loop
