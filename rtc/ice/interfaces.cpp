#include "rtc/ice/interfaces.h"

#include "rtc/core/log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <net/if.h>

namespace rtc::ice {

namespace {
constexpr size_t max_host_addresses = 8; // a busy machine still yields a short candidate list
}

std::vector<Address> host_addresses(bool want_v4, bool want_v6)
{
    std::vector<Address> found, loopback;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) {
        RTC_LOG_WARNING("getifaddrs failed: %s", std::strerror(errno));
        list = nullptr;
    }
    for (ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP))
            continue;
        int family = entry->ifa_addr->sa_family;
        if ((family == AF_INET && !want_v4) || (family == AF_INET6 && !want_v6) ||
            (family != AF_INET && family != AF_INET6))
            continue;
        auto address =
            Address::from_sockaddr(entry->ifa_addr, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        if (!address || address->is_unspecified())
            continue;
        if (address->family == Family::V6 && address->is_link_local())
            continue;
        address->port = 0;
        address->scope_id = 0;
        auto &into = (entry->ifa_flags & IFF_LOOPBACK) || address->is_loopback() ? loopback : found;
        if (std::find(into.begin(), into.end(), *address) == into.end())
            into.push_back(*address);
    }
    if (list)
        ::freeifaddrs(list);
    if (found.empty()) {
        found = loopback;
        if (found.empty()) {
            if (want_v4)
                found.push_back(*Address::parse("127.0.0.1", 0));
            if (want_v6)
                found.push_back(*Address::parse("::1", 0));
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Address &a, const Address &b) {
        return a.family == Family::V4 && b.family == Family::V6;
    });
    if (found.size() > max_host_addresses)
        found.resize(max_host_addresses);
    return found;
}

} // namespace rtc::ice
