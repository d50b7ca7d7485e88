// Asks the scheduler to run the calling thread soon after each of its wake-ups, in
// return for shorter turns. The I/O thread sleeps between datagrams and works a few
// microseconds on each, so on a busy machine a round trip's tail is its wait for a
// core, not its work. Neither a privilege nor a priority: its share of the CPU stays
// what it was. Threads it starts afterwards inherit the request.
// Where the system has no such request it does nothing.
#pragma once

namespace rtc::sys {

void prefer_quick_wakeups();

} // namespace rtc::sys
