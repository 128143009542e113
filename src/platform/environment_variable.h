#pragma once

#include <string>

namespace tamrik::platform {

// The value of one variable of this process, as UTF-8; empty when it is not set.
std::string environmentVariable(const std::string& name);

}  // namespace tamrik::platform
