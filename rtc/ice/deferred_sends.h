// Datagrams held back while a thread holds a lock that others wait for. A sendto on
// loopback wakes the receiver, which may take this very CPU at once; a sender caught
// there still holding the lock stalls every thread that needs it, the reader of the
// answer included. Sends made inside a hold leave when the outermost hold ends, in
// the order they were made, with no lock of the library held.
//
// The I/O thread holds throughout: what it sends while it reads a datagram, fires
// timers or runs posted tasks leaves when that step ends, before any callback runs,
// all datagrams of one socket in one batch (a host answering many peers in one go
// enters the kernel once).
#pragma once

#include "rtc/ice/address.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace rtc::ice {

// The owner of held datagrams: they go out only while its sockets stay open.
class DeferredSender {
public:
    virtual ~DeferredSender() = default;
    // Held shared while its datagrams are sent; not owned once it has closed, when
    // they are dropped.
    virtual std::shared_lock<std::shared_mutex> open_send_gate() = 0;
};

namespace deferred_sends {

// Nested holds count: only the outermost release sends.
void hold();
void release();
bool held();
// Queues a datagram on this thread's hold; the caller has checked held().
void add(std::shared_ptr<DeferredSender> sender, int fd, bool v6_socket, const Address &to, std::vector<uint8_t> bytes);
// Sends what this thread holds now, still holding: for a sender about to close.
void flush();

} // namespace deferred_sends
} // namespace rtc::ice
