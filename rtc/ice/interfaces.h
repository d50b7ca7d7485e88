// The host's own addresses for host candidates (RFC 8445 section 5.1.1.1).
#pragma once

#include "rtc/ice/address.h"

#include <vector>

namespace rtc::ice {

// Addresses of interfaces that are up, IPv4 first. IPv6 link-local addresses need a
// scope the peer cannot know and are left out; loopback is used only when the
// machine has nothing else, so two peers on a loopback-only machine still connect.
std::vector<Address> host_addresses(bool want_v4, bool want_v6);

} // namespace rtc::ice
