#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace tamrik {

// One POST with an empty body to 127.0.0.1:<port>, straight over a socket: never through a proxy,
// whatever the environment or the system says, since its headers may carry a key meant for that
// port alone. The answer's status.
Expected<int> postToLoopback(std::uint16_t port, const std::string& target,
                             const std::vector<std::pair<std::string, std::string>>& headers,
                             std::chrono::milliseconds timeout);

}  // namespace tamrik
