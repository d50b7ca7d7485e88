#include "rtc/core/waker.h"

#include "rtc/core/log.h"
#include "rtc/core/sockets.h"

#include <cstdint>

namespace rtc::sys {

Waker::~Waker()
{
    if (fd_ >= 0)
        close_socket(fd_);
}

bool Waker::open()
{
    if (fd_ >= 0)
        return true;
    int fd = open_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        RTC_LOG_ERROR("wake-up socket failed: %s", error_text(last_error()).c_str());
        return false;
    }
    // Bound to loopback and connected to itself: nothing else can send to it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto *name = reinterpret_cast<sockaddr *>(&address);
    SOCKET socket = static_cast<SOCKET>(static_cast<intptr_t>(fd));
    if (::bind(socket, name, length) != 0 || ::getsockname(socket, name, &length) != 0 ||
        ::connect(socket, name, length) != 0) {
        RTC_LOG_ERROR("wake-up socket failed: %s", error_text(last_error()).c_str());
        close_socket(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void Waker::wake()
{
    uint8_t one = 1;
    // A full buffer means wake-ups are pending already.
    if (fd_ >= 0 && send_bytes(fd_, &one, sizeof one) < 0 && !would_block(last_error()))
        RTC_LOG_ERROR("loop wake-up failed: %s", error_text(last_error()).c_str());
}

void Waker::drain()
{
    uint8_t buffer[64];
    while (fd_ >= 0 && receive_bytes(fd_, buffer, sizeof buffer) >= 0) {
    }
}

} // namespace rtc::sys
