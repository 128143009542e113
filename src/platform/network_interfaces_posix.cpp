#include "platform/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tamrik::platform {
namespace {

struct FreeAddresses {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

int prefixLength(const unsigned char* mask, std::size_t bytes) {
    int length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length += std::popcount(static_cast<unsigned>(mask[i]));
    return length;
}

// "address/prefix", or empty for a family other than IPv4 and IPv6.
std::string addressText(const sockaddr* address, const sockaddr* mask) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(address);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return {};
        int prefix = mask ? prefixLength(reinterpret_cast<const unsigned char*>(
                                             &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr), 4)
                          : 32;
        return std::string(text) + "/" + std::to_string(prefix);
    }
    if (address->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (!inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return {};
        int prefix = mask ? prefixLength(reinterpret_cast<const unsigned char*>(
                                             &reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr), 16)
                          : 128;
        return std::string(text) + "/" + std::to_string(prefix);
    }
    return {};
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
