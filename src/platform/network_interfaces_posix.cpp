#include "platform/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>

#include "platform/file_system.h"
#include "platform/ip_address.h"
#include "platform/system_error.h"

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

// 0 for anything but hexadecimal digits.
unsigned long hexNumber(std::string_view text) {
    unsigned long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// Default routes of /proc/net/route (IPv4, hexadecimal in the kernel's byte order) and
// /proc/net/ipv6_route, as interface name and next hop. A system without them has none.
std::vector<std::pair<std::string, std::string>> defaultRoutes() {
    std::vector<std::pair<std::string, std::string>> routes;
    if (auto table = readFileFollowingLinks("/proc/net/route", 1 << 20)) {
        std::istringstream lines(*table);
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string name, destination, gateway;
            if (!(fields >> name >> destination >> gateway) || destination != "00000000") continue;
            in_addr address{static_cast<in_addr_t>(hexNumber(gateway))};
            char text[INET_ADDRSTRLEN] = {};
            if (address.s_addr != 0 && inet_ntop(AF_INET, &address, text, sizeof text)) routes.emplace_back(name, text);
        }
    }
    if (auto table = readFileFollowingLinks("/proc/net/ipv6_route", 1 << 20)) {
        std::istringstream lines(*table);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string destination, prefix, source, sourcePrefix, next, metric, references, use, flags, name;
            if (!(fields >> destination >> prefix >> source >> sourcePrefix >> next >> metric >> references >> use >>
                  flags >> name) ||
                prefix != "00" || destination != std::string(32, '0') || next == std::string(32, '0'))
                continue;
            in6_addr address{};
            for (int i = 0; i < 16; ++i) address.s6_addr[i] = static_cast<unsigned char>(hexNumber(next.substr(2 * i, 2)));
            char text[INET6_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET6, &address, text, sizeof text)) routes.emplace_back(name, text);
        }
    }
    return routes;
}

}  // namespace

// getifaddrs gives one entry per address (and one for the link itself); they are gathered per
// interface in the order each interface first appears.
Expected<std::vector<NetworkInterface>> networkInterfaces() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return failSystem("getifaddrs");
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
    for (auto& [name, gateway] : defaultRoutes())
        for (NetworkInterface& interface : interfaces)
            if (interface.name == name) interface.gateways.push_back(gateway);
    return interfaces;
}

}  // namespace tamrik::platform
