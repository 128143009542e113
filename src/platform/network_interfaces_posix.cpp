#include "platform/network_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/ip_address.h"

namespace tamrik::platform {
namespace {

struct FreeAddresses {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// "address/prefix", or empty for a family other than IPv4 and IPv6.
std::string addressText(const sockaddr* address, const sockaddr* mask) {
    std::string text = ipAddressText(address);
    if (text.empty()) return {};
    std::string_view maskBytes = mask ? ipAddressBytes(mask) : std::string_view();
    int prefix = 0;
    for (char byte : maskBytes) prefix += std::popcount(static_cast<unsigned char>(byte));
    if (maskBytes.empty()) prefix = static_cast<int>(ipAddressBytes(address).size() * 8);
    return text + "/" + std::to_string(prefix);
}

}  // namespace

// getifaddrs gives one entry per address (and one for the link itself); they are gathered per
// interface in the order each interface first appears.
Expected<std::vector<NetworkInterface>> networkInterfaces() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        int code = errno;
        return std::unexpected(Error{std::string("getifaddrs: ") + std::strerror(code), code});
    }
    std::unique_ptr<ifaddrs, FreeAddresses> list(raw);
    std::vector<NetworkInterface> interfaces;
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!entry->ifa_name) continue;
        auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                  [&](const NetworkInterface& known) { return known.name == entry->ifa_name; });
        if (found == interfaces.end()) {
            // An unplugged cable leaves the interface up but not running.
            bool operational = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
            interfaces.push_back({.name = entry->ifa_name,
                                  .up = operational,
                                  .loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0});
            found = interfaces.end() - 1;
        }
        if (!entry->ifa_addr) continue;
        std::string text = addressText(entry->ifa_addr, entry->ifa_netmask);
        if (!text.empty()) found->addresses.push_back(std::move(text));
    }
    return interfaces;
}

}  // namespace tamrik::platform
