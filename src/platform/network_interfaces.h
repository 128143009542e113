#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace tamrik::platform {

struct NetworkInterface {
    std::string name;                    // as the system shows it
    bool up = false;                     // operational: enabled and, where the system tells, connected
    bool loopback = false;
    std::vector<std::string> addresses;  // "address/prefix length", IPv4 and IPv6
    std::vector<std::string> gateways;   // the default routes' next hops through this interface
};

// The computer's network interfaces in the order the system reports them.
Expected<std::vector<NetworkInterface>> networkInterfaces();

}  // namespace tamrik::platform
