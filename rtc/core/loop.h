// The library's one I/O thread: a loop waiting on sockets (sys::Poller) that runs posted tasks, timers at
// steady_clock deadlines and file-descriptor watches. All socket I/O and protocol
// timers run here; nothing may block on it. Started by the first use, stopped
// and joined by rtcCleanup (after which the next use starts it again).
//
// Rules for users:
// - Every callback given to the loop runs on the loop thread, never under a loop lock,
//   so it may call post/add_timer/watch/unwatch freely.
// - Call unwatch(fd) on the loop thread before closing fd (post the close if you are
//   elsewhere): after unwatch returns there, the fd's callback is not called again.
// - Tasks still queued when the loop stops are destroyed without running.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace rtc::loop {

using Task = std::function<void()>;
using Clock = std::chrono::steady_clock;
using TimerId = uint64_t; // never 0, never reused within a process

// poll() revents bits are passed through (POLLIN, POLLOUT, POLLERR, POLLHUP, ...).
using FdCallback = std::function<void(short revents)>;

void post(Task task);

TimerId add_timer(Clock::time_point deadline, Task task);
// A timer cancelled before it fires never runs; cancelling a fired or unknown id is harmless.
void cancel_timer(TimerId id);

// Watch fd for readability and/or writability; calling it again for the same fd
// replaces the interest and the callback. Errors and hang-ups are always reported.
void watch(int fd, bool readable, bool writable, FdCallback callback);
// Change only the interest of an already watched fd.
void set_interest(int fd, bool readable, bool writable);
void unwatch(int fd);

bool in_loop_thread();
// The loop thread is awake in a turn (a hint, read without a lock): a task posted
// now runs before it sleeps again, without waking it.
bool in_turn();

// Stops the thread and joins it (no-op when not running). Watches and timers are
// dropped. Used by rtcCleanup. Called on the loop thread (from a callback that runs
// there), the thread quits once that callback has returned.
void stop();

} // namespace rtc::loop
