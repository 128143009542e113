#pragma once

#include <ctime>
#include <string>

namespace tamrik::platform {

// The computer's local calendar time for `time` (thread-safe).
std::tm localTime(std::time_t time);

// `time` as local RFC 3339 time to the second with its UTC offset; a zero offset is written Z.
std::string rfc3339LocalTime(std::time_t time);

}  // namespace tamrik::platform
