#include "rtc/ice/interfaces.h"

#include "rtc/core/log.h"

#include <cerrno>
#include <cstring>

#include <ifaddrs.h>
#include <net/if.h>

namespace rtc::ice {

std::vector<InterfaceAddress> list_interface_addresses()
{
    std::vector<InterfaceAddress> out;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) {
        RTC_LOG_WARNING("getifaddrs failed: %s", std::strerror(errno));
        return out;
    }
    for (ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP))
            continue;
        int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        auto address =
            Address::from_sockaddr(entry->ifa_addr, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        if (address)
            out.push_back({*address, (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(list);
    return out;
}

} // namespace rtc::ice
