// A TCP connection that speaks WebSocket by hand, for attacks on our server: bound
// to a chosen loopback address, every blocking step bounded in time.
#pragma once

#include "rtc/core/sockets.h"
#include "rtc/ws/frame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rtc_test {

constexpr int io_wait_ms = 10000; // every blocking step of a raw client ends by then

// Blocking, unlike the library's own sockets; kept from child processes where the
// system allows it at creation.
inline int blocking_tcp_socket()
{
    rtc::sys::start_sockets();
#ifdef _WIN32
    return static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0));
#else
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

// 1 when fd became readable within the wait.
inline int poll_readable(int fd, int ms)
{
    rtc::sys::PollFd entry = rtc::sys::poll_entry(fd, POLLIN);
    return rtc::sys::poll_sockets(&entry, 1, ms);
}

class RawClient {
public:
    RawClient(uint16_t port, const char *source = "127.0.0.1", int receive_buffer = 0)
    {
        fd_ = blocking_tcp_socket();
        if (receive_buffer > 0)
            rtc::sys::set_int_option(fd_, SOL_SOCKET, SO_RCVBUF, receive_buffer);
#ifdef _WIN32
        DWORD limit = io_wait_ms; // Winsock takes milliseconds
#else
        timeval limit{io_wait_ms / 1000, 0};
#endif
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&limit), sizeof limit);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&server), sizeof server) == 0;
    }
    ~RawClient()
    {
        rtc::sys::close_socket(fd_);
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const
    {
        return connected_;
    }
    int fd() const
    {
        return fd_;
    }

    bool send_all(const void *data, size_t size)
    {
        auto *bytes = static_cast<const char *>(data);
        while (size > 0) {
            long sent = rtc::sys::send_bytes(fd_, bytes, size);
            if (sent <= 0)
                return false;
            bytes += sent;
            size -= static_cast<size_t>(sent);
        }
        return true;
    }

    // Sends the upgrade request and reads the 101 response; false when refused or silent.
    bool upgrade()
    {
        std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (!send_all(request.data(), request.size()))
            return false;
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            char byte; // one at a time: nothing after the head is taken
            if (!wait_readable(io_wait_ms) || ::recv(fd_, &byte, 1, 0) != 1)
                return false;
            head += byte;
        }
        return head.rfind("HTTP/1.1 101", 0) == 0;
    }

    static std::vector<uint8_t> frame(rtc::ws::Opcode opcode, const std::string &payload)
    {
        std::vector<uint8_t> out;
        uint8_t mask_key[4] = {0x11, 0x22, 0x33, 0x44};
        rtc::ws::encode_frame(out, opcode, reinterpret_cast<const uint8_t *>(payload.data()), payload.size(), mask_key);
        return out;
    }

    bool wait_readable(int ms)
    {
        return poll_readable(fd_, ms) == 1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

} // namespace rtc_test
