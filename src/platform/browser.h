#pragma once

#include <string>

namespace tamrik::platform {

// Opens `address` in the user's browser without waiting for it; a failure is not reported.
void openBrowser(const std::string& address);

}  // namespace tamrik::platform
