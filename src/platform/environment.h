#pragma once

#include <string>
#include <vector>

namespace tamrik::platform {

// This process's environment as `NAME=value` entries, in the system's order.
std::vector<std::string> environmentEntries();

}  // namespace tamrik::platform
