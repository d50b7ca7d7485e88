// A TCP connection that speaks WebSocket by hand, for attacks on our server: bound
// to a chosen loopback address, every blocking step bounded in time.
#pragma once

#include "rtc/ws/frame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rtc_test {

constexpr int io_wait_ms = 10000; // every blocking step of a raw client ends by then

class RawClient {
public:
    RawClient(uint16_t port, const char *source = "127.0.0.1", int receive_buffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        timeval limit{io_wait_ms / 1000, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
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
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    bool send_all(const void *data, size_t size)
    {
        auto *bytes = static_cast<const char *>(data);
        while (size > 0) {
            ssize_t sent = ::send(fd_, bytes, size, MSG_NOSIGNAL);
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
        pollfd pfd{fd_, POLLIN, 0};
        return ::poll(&pfd, 1, ms) == 1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

} // namespace rtc_test
