// User callbacks run on a small pool of dispatch threads, not on the I/O loop, so
// a callback that blocks on the application's own lock stalls no socket. Each
// object owns a SerialQueue: its tasks run one at a time, in push order, while
// tasks of different queues run in parallel.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace rtc::dispatch {

constexpr int pool_threads = 4;    // callbacks are short; a few threads keep objects from waiting on each other
constexpr int tasks_per_turn = 16; // one queue's tasks run back to back before others get the thread

using Task = std::function<void()>;

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
public:
    static std::shared_ptr<SerialQueue> create() { return std::shared_ptr<SerialQueue>(new SerialQueue()); }

    void push(Task task);
    // A paused queue keeps its tasks until resume(); used so that an object handed
    // to the application in a callback delivers nothing before that callback returns.
    void pause();
    void resume();
    // Drops the queued tasks; no task starts after this returns. A task already
    // running (perhaps the caller itself) finishes normally. Not waited for.
    void stop();

    void run_one();    // for the pool: runs up to tasks_per_turn tasks
    void unschedule(); // for the pool, when it drops the queue at stop

private:
    SerialQueue() = default;
    bool claim_schedule_locked(); // true: the caller hands the queue to the pool, unlocked

    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool scheduled_ = false; // queued in the pool or running: keeps tasks serial
    bool paused_ = false;
    bool stopped_ = false;
};

// A one-off task on the pool, outside any object's queue (blocking work such as
// name resolution). Dropped when the pool stops first.
void run_detached(Task task);

bool in_dispatch_thread();

// Stops and joins the pool, dropping queued work (used by rtcCleanup). Called on a
// dispatch thread, that thread is detached instead of joined.
void stop_pool();

} // namespace rtc::dispatch
