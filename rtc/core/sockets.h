// The system's socket interface behind one set of names, so that the protocol code
// reads the same on POSIX and on Winsock. Sockets are kept in an int on both: a
// Winsock SOCKET is a kernel handle, and Windows keeps only the low 32 bits of a
// handle significant, so it survives the round trip (INVALID_SOCKET becomes -1).
//
// Error codes are errno values on both systems: Winsock's codes for the conditions
// the library tells apart are translated to their errno names, any other stays a
// Winsock number, and error_text() gives the system's own wording for either.
#pragma once

#include <cstddef>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace rtc::sys {

#ifdef _WIN32
using PollFd = WSAPOLLFD;
#else
using PollFd = pollfd;
#endif

// Makes the socket layer usable; idempotent and thread-safe. open_socket calls it;
// name resolution must call it first.
void start_sockets();

// The error of the last failed socket call on this thread.
int last_error();
// Text for an error code from last_error() (or errno, on POSIX).
std::string error_text(int error);

#ifdef _WIN32
// Text for a Win32 error code (GetLastError and the IP helper functions).
std::string windows_error_text(unsigned long code);
#endif

// The pending error of a socket (SO_ERROR), as last_error() would name it; 0 for none.
int pending_error(int fd);

bool would_block(int error);
// A non-blocking connect that goes on in the background.
bool connect_pending(int error);

// A non-blocking socket not inherited by child processes; -1 with last_error() set.
int open_socket(int family, int type, int protocol);
// A non-blocking accepted connection; -1 with last_error() set.
int accept_socket(int listen_fd, sockaddr *address, socklen_t *length);
void close_socket(int fd);

// A listening socket may take a port whose old connections linger in TIME_WAIT,
// while a live listener still keeps others off it.
void allow_quick_rebind(int fd);

bool set_int_option(int fd, int level, int name, int value);
bool get_int_option(int fd, int level, int name, int &value);

// Never raises a signal for a peer that went away. -1 with last_error() set.
long send_bytes(int fd, const void *data, size_t size);
long receive_bytes(int fd, void *buffer, size_t size);
long send_datagram(int fd, const void *data, size_t size, const sockaddr *to, socklen_t length);
long receive_datagram(int fd, void *buffer, size_t size, sockaddr *from, socklen_t *length);

// One datagram of a batch read: the caller's buffer in; its size and sender out.
struct DatagramSlot {
    void *buffer = nullptr;
    size_t capacity = 0;
    size_t size = 0;
    sockaddr_storage from{};
    socklen_t from_length = 0;
};
constexpr int max_datagram_batch = 16;
// Reads up to `count` (at most max_datagram_batch) waiting datagrams, with one call
// where the system has one. Fewer than `count` when no more were waiting, or when an
// error stopped the batch (the next call reports it). -1 with last_error() set when
// none was read.
int receive_datagrams(int fd, DatagramSlot *slots, int count);

// One datagram of a batch send, each to its own address.
struct OutgoingDatagram {
    const void *data = nullptr;
    size_t size = 0;
    const sockaddr *to = nullptr;
    socklen_t to_length = 0;
};
// Sends the first datagrams of `datagrams` in order, with one call where the system
// has one: how many left, or -1 with last_error() set when the first could not.
int send_datagrams(int fd, const OutgoingDatagram *datagrams, int count);

PollFd poll_entry(int fd, short events);
int poll_entry_fd(const PollFd &entry);

// poll() over sockets: the count of entries with events, 0 on time-out, -1 with
// last_error() set. A negative time-out waits without end.
int poll_sockets(PollFd *fds, size_t count, int timeout_ms);

} // namespace rtc::sys
