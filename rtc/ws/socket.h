// TCP socket helpers: name resolution, non-blocking connect, listening sockets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc/core/sockets.h"

namespace rtc::ws {

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// "a.b.c.d:port" or "[v6]:port"; an IPv4-mapped IPv6 address is written as IPv4.
std::string address_text(const Address &address);

// Numeric addresses only; never blocks. False when `host` is not an IP literal.
bool resolve_numeric(const std::string &host, uint16_t port, std::vector<Address> &out);
// May block on DNS: call off the I/O loop. Empty with `error` set on failure.
std::vector<Address> resolve(const std::string &host, uint16_t port, std::string &error);

// Starts a non-blocking connect. Returns the socket (connected or in progress), or
// -1 with `error` set.
int start_connect(const Address &address, std::string &error);
// After the socket became writable: 0 when connected, else the error of the failure
// (as sys::last_error gives it).
int connect_result(int fd);
std::string connect_error_text(int error);

// A non-blocking listening socket. Without a bind address: every address, IPv4 and
// IPv6 (a dual-stack socket, or IPv4 only where IPv6 is missing). -1 with `error` set.
int listen_tcp(const char *bind_address, uint16_t port, std::string &error);
uint16_t local_port(int fd);

// Per-connection options for low latency.
void tune_connected_socket(int fd);

} // namespace rtc::ws
