#include "rtc/core/sockets.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <windows.h>

namespace rtc::sys {
namespace {

// The Winsock codes the library tells apart, and the errno names it knows them by.
struct ErrorName {
    int winsock;
    int posix;
};
constexpr ErrorName error_names[] = {
    {WSAEWOULDBLOCK, EWOULDBLOCK},   {WSAEINPROGRESS, EINPROGRESS},   {WSAEINTR, EINTR},
    {WSAECONNREFUSED, ECONNREFUSED}, {WSAETIMEDOUT, ETIMEDOUT},       {WSAENETUNREACH, ENETUNREACH},
    {WSAEHOSTUNREACH, EHOSTUNREACH}, {WSAEADDRINUSE, EADDRINUSE},     {WSAEACCES, EACCES},
    {WSAECONNRESET, ECONNRESET},     {WSAECONNABORTED, ECONNABORTED}, {WSAEMSGSIZE, EMSGSIZE},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT}, {WSAENOTCONN, ENOTCONN},         {WSAEINVAL, EINVAL},
};

// Missing from mingw's headers.
constexpr DWORD sio_udp_connreset = _WSAIOW(IOC_VENDOR, 12);

int clamp_size(size_t size)
{
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

SOCKET as_socket(int fd)
{
    // Sign extension restores INVALID_SOCKET from -1.
    return static_cast<SOCKET>(static_cast<intptr_t>(fd));
}

int as_fd(SOCKET socket)
{
    return socket == INVALID_SOCKET ? -1 : static_cast<int>(socket);
}

int posix_name(int winsock_error)
{
    for (const ErrorName &name : error_names)
        if (name.winsock == winsock_error)
            return name.posix;
    return winsock_error;
}

} // namespace

void start_sockets()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        // Never paired with WSACleanup: sockets may live until the process ends.
        if (int error = ::WSAStartup(MAKEWORD(2, 2), &data); error != 0)
            ::WSASetLastError(error);
    });
}

int last_error()
{
    return posix_name(::WSAGetLastError());
}

int pending_error(int fd)
{
    int error = 0;
    if (!get_int_option(fd, SOL_SOCKET, SO_ERROR, error))
        return last_error();
    return posix_name(error);
}

std::string error_text(int error)
{
    int code = error;
    for (const ErrorName &name : error_names)
        if (name.posix == error)
            code = name.winsock;
    if (code < WSABASEERR)
        return std::strerror(code);
    return windows_error_text(static_cast<unsigned long>(code));
}

std::string windows_error_text(unsigned long code)
{
    char *text = nullptr;
    DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string out = length ? std::string(text, length) : "error " + std::to_string(code);
    if (text)
        ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

bool would_block(int error)
{
    return error == EWOULDBLOCK || error == EAGAIN;
}

bool connect_pending(int error)
{
    // Winsock reports a background connect as "would block".
    return error == EWOULDBLOCK || error == EINPROGRESS;
}

int open_socket(int family, int type, int protocol)
{
    start_sockets();
    SOCKET socket = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET)
        return -1;
    u_long non_blocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) {
        int error = ::WSAGetLastError();
        ::closesocket(socket);
        ::WSASetLastError(error);
        return -1;
    }
    if (type == SOCK_DGRAM) {
        // An ICMP port unreachable would otherwise fail the next receive on the whole
        // socket, which serves many peers.
        BOOL report = FALSE;
        DWORD unused = 0;
        ::WSAIoctl(socket, sio_udp_connreset, &report, sizeof report, nullptr, 0, &unused, nullptr, nullptr);
    }
    return as_fd(socket);
}

int accept_socket(int listen_fd, sockaddr *address, socklen_t *length)
{
    SOCKET socket = ::accept(as_socket(listen_fd), address, length);
    if (socket == INVALID_SOCKET)
        return -1;
    // Winsock hands out accepted sockets with the listener's non-blocking mode; set it anyway.
    u_long non_blocking = 1;
    ::ioctlsocket(socket, FIONBIO, &non_blocking);
    return as_fd(socket);
}

void close_socket(int fd)
{
    ::closesocket(as_socket(fd));
}

void allow_quick_rebind(int fd)
{
    // Winsock rebinds past TIME_WAIT by itself; its SO_REUSEADDR would let another
    // socket take a live port, so this asks for the opposite.
    set_int_option(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
}

bool set_int_option(int fd, int level, int name, int value)
{
    return ::setsockopt(as_socket(fd), level, name, reinterpret_cast<const char *>(&value), sizeof value) == 0;
}

bool get_int_option(int fd, int level, int name, int &value)
{
    int length = sizeof value;
    return ::getsockopt(as_socket(fd), level, name, reinterpret_cast<char *>(&value), &length) == 0;
}

long send_bytes(int fd, const void *data, size_t size)
{
    return ::send(as_socket(fd), static_cast<const char *>(data), clamp_size(size), 0);
}

long receive_bytes(int fd, void *buffer, size_t size)
{
    return ::recv(as_socket(fd), static_cast<char *>(buffer), clamp_size(size), 0);
}

long send_datagram(int fd, const void *data, size_t size, const sockaddr *to, socklen_t length)
{
    return ::sendto(as_socket(fd), static_cast<const char *>(data), clamp_size(size), 0, to, length);
}

long receive_datagram(int fd, void *buffer, size_t size, sockaddr *from, socklen_t *length)
{
    return ::recvfrom(as_socket(fd), static_cast<char *>(buffer), clamp_size(size), 0, from, length);
}

// Winsock has no recvmmsg: one recvfrom each, up to the first that finds none.
int receive_datagrams(int fd, DatagramSlot *slots, int count)
{
    count = std::min(count, max_datagram_batch);
    int got = 0;
    while (got < count) {
        DatagramSlot &slot = slots[got];
        slot.from_length = sizeof slot.from;
        long size = receive_datagram(fd, slot.buffer, slot.capacity, reinterpret_cast<sockaddr *>(&slot.from),
                                     &slot.from_length);
        if (size < 0)
            return got > 0 ? got : -1;
        slot.size = static_cast<size_t>(size);
        ++got;
    }
    return got;
}

// Winsock has no sendmmsg: one sendto each, up to the first that fails.
int send_datagrams(int fd, const OutgoingDatagram *datagrams, int count)
{
    int sent = 0;
    for (; sent < count; ++sent)
        if (send_datagram(fd, datagrams[sent].data, datagrams[sent].size, datagrams[sent].to,
                          datagrams[sent].to_length) < 0)
            return sent > 0 ? sent : -1;
    return sent;
}

PollFd poll_entry(int fd, short events)
{
    return {as_socket(fd), events, 0};
}

int poll_entry_fd(const PollFd &entry)
{
    return as_fd(entry.fd);
}

int poll_sockets(PollFd *fds, size_t count, int timeout_ms)
{
    return ::WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
}

} // namespace rtc::sys
