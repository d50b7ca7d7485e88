// User callbacks run on a small pool of dispatch threads, not inside the I/O loop's
// protocol code, so a callback never runs under a lock of this library. Each object
// owns a SerialQueue: its tasks run one at a time, in push order, while tasks of
// different queues run in parallel. A thread that hosts queues (the I/O loop) may run
// an idle queue itself between its own work items, which saves the hand-off to the
// pool (a futex wake-up and two context switches per message).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace rtc::dispatch {

constexpr int pool_threads = 4;    // callbacks are short; a few threads keep objects from waiting on each other
constexpr int tasks_per_turn = 16; // one queue's tasks run back to back before others get the thread

using Task = std::function<void()>;

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
public:
    static std::shared_ptr<SerialQueue> create() { return std::shared_ptr<SerialQueue>(new SerialQueue()); }

    void push(Task task);
    // As push(), but when the queue is idle and this thread hosts queues, the task
    // runs on this thread at its next run_hosted() instead of on the pool.
    void push_here(Task task);
    // A paused queue keeps its tasks until resume(); used so that an object handed
    // to the application in a callback delivers nothing before that callback returns.
    void pause();
    void resume();
    // As resume(), but the held tasks run on this thread when it hosts queues.
    void resume_here();
    // Drops the queued tasks; no task starts after this returns. A task already
    // running (perhaps the caller itself) finishes normally. Not waited for.
    void stop();

    void run_one();    // for the pool or a hosting thread: runs up to tasks_per_turn tasks
    void unschedule(); // for the pool, when it drops the queue at stop

private:
    SerialQueue() = default;
    bool append(Task task);  // true: the caller hands the queue on (pool or host)
    void hand_on(bool here); // to this thread's hosted queues when it has them and `here`, else the pool
    void unpause(bool here);
    bool claim_schedule_locked(); // true: the caller hands the queue on (pool or host), unlocked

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

// While it lives, the thread that made it hosts queues: it promises to call
// run_hosted() with no lock held, soon after any push_here() it made.
class QueueHost {
public:
    QueueHost();
    ~QueueHost();
    QueueHost(const QueueHost &) = delete;
    QueueHost &operator=(const QueueHost &) = delete;

private:
    std::vector<std::shared_ptr<SerialQueue>> queues_;
};
// Runs the queues that push_here() claimed on this thread, a burst each; a queue with
// more work left goes on to the pool.
void run_hosted();
// Runs inside run_hosted(), where the hosting thread holds no lock: before the hosted
// tasks and after each one, so that what the thread kept back (datagrams to send in
// one batch) leaves before anything else runs. Set once, for every hosting thread.
void set_unlocked_hook(void (*hook)());
// True while run_hosted() runs a task on this thread: the hosting thread holds no lock
// of the library then, as on any application thread.
bool running_hosted();

// Stops and joins the pool, dropping queued work (used by rtcCleanup). Called on a
// dispatch thread, that thread is detached instead of joined.
void stop_pool();

} // namespace rtc::dispatch
