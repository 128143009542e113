#pragma once

#include <cstdint>
#include <string>

namespace tamrik::platform {

// The system's own message for a Win32 error code, in UTF-8.
std::string windowsErrorText(std::uint32_t code);

}  // namespace tamrik::platform
