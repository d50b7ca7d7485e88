#include "rtc/ice/interfaces.h"

#include <algorithm>

namespace rtc::ice {

namespace {
constexpr size_t max_host_addresses = 8; // a busy machine still yields a short candidate list
}

std::vector<Address> host_addresses(bool want_v4, bool want_v6)
{
    std::vector<Address> found, loopback;
    for (InterfaceAddress &entry : list_interface_addresses()) {
        Address &address = entry.address;
        if ((address.family == Family::V4 && !want_v4) || (address.family == Family::V6 && !want_v6))
            continue;
        if (address.is_unspecified())
            continue;
        if (address.family == Family::V6 && address.is_link_local())
            continue;
        address.port = 0;
        address.scope_id = 0;
        auto &into = entry.loopback || address.is_loopback() ? loopback : found;
        if (std::find(into.begin(), into.end(), address) == into.end())
            into.push_back(address);
    }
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
