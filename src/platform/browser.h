#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamrik::platform {

// Opens `address` in the user's browser without waiting for it. The opener is given a launch file
// of LaunchFiles::instance(), never the address, which may hold a secret. Returns the launch file's
// id, for removing it once the address has served; nullopt when nothing could be opened, which is
// not reported further.
std::optional<std::uint64_t> openBrowser(const std::string& address);

}  // namespace tamrik::platform
