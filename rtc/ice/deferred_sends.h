// Datagrams held back while a thread holds a lock that others wait for. A sendto on
// loopback wakes the receiver, which may take this very CPU at once; a sender caught
// there still holding the lock stalls every thread that needs it, the reader of the
// answer included. Sends made inside a hold leave when the outermost hold ends, in
// the order they were made, with no lock of the library held.
#pragma once

#include "rtc/ice/address.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rtc::ice {

// Sends a held datagram, or drops it when its socket has closed since.
class DeferredSender {
public:
    virtual ~DeferredSender() = default;
    virtual void send_deferred(int fd, bool v6_socket, const Address &to, const std::vector<uint8_t> &bytes) = 0;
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
