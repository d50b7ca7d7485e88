// The host's own addresses for host candidates (RFC 8445 section 5.1.1.1).
#pragma once

#include "rtc/ice/address.h"

#include <vector>

namespace rtc::ice {

// Addresses of interfaces that are up, IPv4 first. IPv6 link-local addresses need a
// scope the peer cannot know and are left out; loopback is used only when the
// machine has nothing else, so two peers on a loopback-only machine still connect.
std::vector<Address> host_addresses(bool want_v4, bool want_v6);

// One address of an interface that is up, as the system lists it.
struct InterfaceAddress {
    Address address;
    bool loopback = false;
};
// Per platform: getifaddrs on POSIX, GetAdaptersAddresses on Windows. Empty, with a
// warning logged, when the system cannot tell.
std::vector<InterfaceAddress> list_interface_addresses();

} // namespace rtc::ice
