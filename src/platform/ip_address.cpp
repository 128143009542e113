/*
 * Reads the address out of a sockaddr, with ipAddressBytes choosing by family and the other two
 * functions building on it; an unknown family passes through them as an empty result.
 */
#include "platform/ip_address.h"

#include <algorithm>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace tamrik::platform {

std::string_view ipAddressBytes(const void* socketAddress) {
    auto* address = static_cast<const sockaddr*>(socketAddress);
    if (address->sa_family == AF_INET) {
        auto& bytes = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
        // A view into the caller's sockaddr, valid only as long as that is: 4 bytes in network
        // order here, 16 for IPv6.
        return {reinterpret_cast<const char*>(&bytes), sizeof bytes};
    }
    if (address->sa_family == AF_INET6) {
        auto& bytes = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        return {reinterpret_cast<const char*>(&bytes), sizeof bytes};
    }
    return {};
}

std::string ipAddressText(const void* socketAddress) {
    std::string_view bytes = ipAddressBytes(socketAddress);
    // INET6_ADDRSTRLEN has room for the longest IPv6 text and its NUL, so IPv4 fits too.
    char text[INET6_ADDRSTRLEN] = {};
    if (bytes.empty() || !inet_ntop(static_cast<const sockaddr*>(socketAddress)->sa_family, bytes.data(), text, sizeof text))
        return {};
    return text;
}

void appendIpAddress(std::vector<std::string>& addresses, const void* socketAddress) {
    std::string text = ipAddressText(socketAddress);
    if (!text.empty() && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
        addresses.push_back(std::move(text));
}

}  // namespace tamrik::platform
