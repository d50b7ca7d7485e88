// Raw UDP load for the host benchmark's floor (see load_udp.cpp).
#pragma once

#include <cstdint>

// Prints "open N" once its sockets are made, then one JSON line at the end, as the
// data-channel load does; returns the process's exit status.
int run_udp_load(uint16_t port, int peers, int rate, double seconds);
