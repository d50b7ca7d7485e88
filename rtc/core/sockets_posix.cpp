#include "rtc/core/sockets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace rtc::sys {

void start_sockets() {}

int last_error()
{
    return errno;
}

std::string error_text(int error)
{
    return std::strerror(error);
}

int pending_error(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        return errno;
    return error;
}

bool would_block(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool connect_pending(int error)
{
    return error == EINPROGRESS;
}

int open_socket(int family, int type, int protocol)
{
    return ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}

int accept_socket(int listen_fd, sockaddr *address, socklen_t *length)
{
    return ::accept4(listen_fd, address, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

void close_socket(int fd)
{
    ::close(fd);
}

void allow_quick_rebind(int fd)
{
    set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1);
}

bool set_int_option(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

bool get_int_option(int fd, int level, int name, int &value)
{
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, name, &value, &length) == 0;
}

long send_bytes(int fd, const void *data, size_t size)
{
    return ::send(fd, data, size, MSG_NOSIGNAL);
}

long receive_bytes(int fd, void *buffer, size_t size)
{
    return ::recv(fd, buffer, size, 0);
}

long send_datagram(int fd, const void *data, size_t size, const sockaddr *to, socklen_t length)
{
    return ::sendto(fd, data, size, MSG_NOSIGNAL, to, length);
}

long receive_datagram(int fd, void *buffer, size_t size, sockaddr *from, socklen_t *length)
{
    return ::recvfrom(fd, buffer, size, MSG_DONTWAIT, from, length);
}

int receive_datagrams(int fd, DatagramSlot *slots, int count)
{
    // recvmmsg: a wake-up for one datagram no longer pays a second, empty read.
    count = std::min(count, max_datagram_batch);
    mmsghdr messages[max_datagram_batch];
    iovec vectors[max_datagram_batch];
    for (int i = 0; i < count; ++i) {
        vectors[i] = {slots[i].buffer, slots[i].capacity};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &slots[i].from;
        messages[i].msg_hdr.msg_namelen = sizeof slots[i].from;
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int got = ::recvmmsg(fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    for (int i = 0; i < got; ++i) {
        slots[i].size = messages[i].msg_len;
        slots[i].from_length = messages[i].msg_hdr.msg_namelen;
    }
    return got;
}

int send_datagrams(int fd, const OutgoingDatagram *datagrams, int count)
{
    // sendmmsg: a turn of the I/O thread that answers many peers enters the kernel once.
    constexpr int most = 64;
    count = std::min(count, most);
    mmsghdr messages[most];
    iovec vectors[most];
    for (int i = 0; i < count; ++i) {
        vectors[i] = {const_cast<void *>(datagrams[i].data), datagrams[i].size};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = const_cast<sockaddr *>(datagrams[i].to);
        messages[i].msg_hdr.msg_namelen = datagrams[i].to_length;
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    return ::sendmmsg(fd, messages, static_cast<unsigned>(count), MSG_NOSIGNAL);
}

PollFd poll_entry(int fd, short events)
{
    return {fd, events, 0};
}

int poll_entry_fd(const PollFd &entry)
{
    return entry.fd;
}

int poll_sockets(PollFd *fds, size_t count, int timeout_ms)
{
    return ::poll(fds, count, timeout_ms);
}

} // namespace rtc::sys
