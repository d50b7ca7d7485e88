#include "rtc/core/dispatch.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>
#include <vector>

namespace rtc::dispatch {
namespace {

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::thread> threads;
    // Either a queue with work or a detached task.
    std::deque<std::shared_ptr<SerialQueue>> ready;
    std::deque<Task> detached;
    bool stopping = false;
    uint64_t generation = 0; // a worker outlived by a restart (detached by stop_pool) quits
};

thread_local bool on_dispatch_thread = false;
// Queues claimed by push_here on this thread, waiting for run_hosted; set while a
// QueueHost lives on this thread. A plain pointer: a thread_local vector of shared
// pointers crashed in its destructor at thread exit under mingw's winpthreads.
thread_local std::vector<std::shared_ptr<SerialQueue>> *hosted = nullptr;
thread_local int hosted_depth = 0; // run_hosted() calls under way on this thread
std::atomic<void (*)()> unlocked_hook{nullptr};

void run_unlocked_hook()
{
    if (auto hook = unlocked_hook.load(std::memory_order_acquire))
        hook();
}

// Never destroyed, like the I/O loop: workers may still be waiting when the process exits
// without rtcCleanup.
Pool &pool()
{
    static Pool &instance = *new Pool;
    return instance;
}

void work(Pool &p, uint64_t generation)
{
    on_dispatch_thread = true;
    for (;;) {
        std::shared_ptr<SerialQueue> queue;
        Task task;
        {
            std::unique_lock lock(p.mutex);
            p.wake.wait(lock, [&] { return p.stopping || !p.ready.empty() || !p.detached.empty(); });
            if (p.stopping || p.generation != generation)
                return;
            if (!p.ready.empty()) {
                queue = std::move(p.ready.front());
                p.ready.pop_front();
            } else {
                task = std::move(p.detached.front());
                p.detached.pop_front();
            }
        }
        if (queue)
            queue->run_one();
        else
            task();
    }
}

// Called under the pool lock.
void ensure_threads(Pool &p)
{
    if (!p.threads.empty() || p.stopping)
        return;
    uint64_t generation = p.generation;
    for (int i = 0; i < pool_threads; ++i)
        p.threads.emplace_back([&p, generation] { work(p, generation); });
}

void enqueue(std::shared_ptr<SerialQueue> queue)
{
    auto &p = pool();
    {
        std::lock_guard lock(p.mutex);
        ensure_threads(p);
        p.ready.push_back(std::move(queue));
    }
    p.wake.notify_one();
}

} // namespace

// The queue is handed on (to the pool or this thread) after its own lock is released,
// so the woken worker does not block at once on the lock its waker still holds.
bool SerialQueue::append(Task task)
{
    std::lock_guard lock(mutex_);
    if (stopped_)
        return false;
    tasks_.push_back(std::move(task));
    return claim_schedule_locked();
}

void SerialQueue::hand_on(bool here)
{
    if (here && hosted)
        hosted->push_back(shared_from_this());
    else
        enqueue(shared_from_this());
}

void SerialQueue::push(Task task)
{
    if (append(std::move(task)))
        hand_on(false);
}

void SerialQueue::push_here(Task task)
{
    if (append(std::move(task)))
        hand_on(true);
}

void SerialQueue::pause()
{
    std::lock_guard lock(mutex_);
    paused_ = true;
}

void SerialQueue::resume()
{
    unpause(false);
}

void SerialQueue::resume_here()
{
    unpause(true);
}

void SerialQueue::unpause(bool here)
{
    bool schedule;
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
        schedule = claim_schedule_locked();
    }
    if (schedule)
        hand_on(here);
}

void SerialQueue::stop()
{
    std::deque<Task> dropped; // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(tasks_);
}

bool SerialQueue::claim_schedule_locked()
{
    if (scheduled_ || paused_ || stopped_ || tasks_.empty())
        return false;
    scheduled_ = true;
    return true;
}

// Runs this queue's tasks back to back, up to a bound: handing the queue back to the
// pool after every task would wake another worker for each message of a burst.
void SerialQueue::run_one()
{
    for (int turn = 0; turn < tasks_per_turn; ++turn) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (stopped_ || paused_ || tasks_.empty()) {
                scheduled_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
    bool schedule;
    {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        schedule = claim_schedule_locked();
    }
    if (schedule)
        enqueue(shared_from_this());
}

void SerialQueue::unschedule()
{
    std::lock_guard lock(mutex_);
    scheduled_ = false;
}

void run_detached(Task task)
{
    auto &p = pool();
    {
        std::lock_guard lock(p.mutex);
        ensure_threads(p);
        p.detached.push_back(std::move(task));
    }
    p.wake.notify_one();
}

bool in_dispatch_thread()
{
    return on_dispatch_thread;
}

QueueHost::QueueHost()
{
    hosted = &queues_;
}

QueueHost::~QueueHost()
{
    run_hosted();
    hosted = nullptr;
}

void set_unlocked_hook(void (*hook)())
{
    unlocked_hook.store(hook, std::memory_order_release);
}

void run_hosted()
{
    if (!hosted)
        return;
    run_unlocked_hook();
    // A task may claim further queues (or its own again): take the list each round.
    while (!hosted->empty()) {
        std::vector<std::shared_ptr<SerialQueue>> ready;
        ready.swap(*hosted);
        ++hosted_depth;
        for (auto &queue : ready) {
            queue->run_one();
            run_unlocked_hook();
        }
        --hosted_depth;
    }
}

bool running_hosted()
{
    return hosted_depth > 0;
}

void stop_pool()
{
    auto &p = pool();
    std::vector<std::thread> threads;
    std::deque<std::shared_ptr<SerialQueue>> ready;
    std::deque<Task> detached;
    {
        std::lock_guard lock(p.mutex);
        p.stopping = true;
        threads.swap(p.threads);
    }
    p.wake.notify_all();
    for (auto &thread : threads) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    {
        std::lock_guard lock(p.mutex);
        ready.swap(p.ready);
        detached.swap(p.detached);
        p.stopping = false;
        ++p.generation;
    }
    // Queues left scheduled must accept work again after a restart.
    for (auto &queue : ready)
        queue->unschedule();
}

} // namespace rtc::dispatch
