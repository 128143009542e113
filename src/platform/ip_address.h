#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Internal to the platform layer: what its network files share.
namespace tamrik::platform {

// The text form of an IPv4 or IPv6 socket address (a sockaddr), without port or zone; empty for
// any other family.
std::string ipAddressText(const void* socketAddress);

// The address bytes of an IPv4 or IPv6 socket address, empty for any other family.
std::string_view ipAddressBytes(const void* socketAddress);

// Appends the text of an IPv4 or IPv6 socket address unless the list has it already.
void appendIpAddress(std::vector<std::string>& addresses, const void* socketAddress);

}  // namespace tamrik::platform
