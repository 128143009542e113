#pragma once

#include <ctime>

namespace tamrik::platform {

// The computer's local calendar time for `time` (thread-safe).
std::tm localTime(std::time_t time);

}  // namespace tamrik::platform
