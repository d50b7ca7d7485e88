#include "rtc/ice/interfaces.h"

#include "rtc/core/log.h"
#include "rtc/core/sockets.h"

#include <iphlpapi.h>

namespace rtc::ice {

std::vector<InterfaceAddress> list_interface_addresses()
{
    std::vector<InterfaceAddress> out;
    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list may grow between the size query and the call: a few tries.
    std::vector<unsigned char> buffer(16 * 1024);
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        ULONG size = static_cast<ULONG>(buffer.size());
        result = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
        if (result == ERROR_BUFFER_OVERFLOW)
            buffer.resize(size);
    }
    if (result != NO_ERROR) {
        if (result != ERROR_NO_DATA)
            RTC_LOG_WARNING("GetAdaptersAddresses failed: %s", sys::windows_error_text(result).c_str());
        return out;
    }
    for (auto *adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()); adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp)
            continue;
        bool loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        for (auto *unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const SOCKET_ADDRESS &socket_address = unicast->Address;
            if (auto address = Address::from_sockaddr(socket_address.lpSockaddr, socket_address.iSockaddrLength))
                out.push_back({*address, loopback});
        }
    }
    return out;
}

} // namespace rtc::ice
