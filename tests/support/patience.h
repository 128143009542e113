#pragma once

#include <chrono>

namespace tamrik::testing {

// How long a test waits for something that should happen at once: long enough for a loaded machine
// and the sanitizer builds, so that only a fault reaches it.
inline constexpr auto kPatience = std::chrono::seconds(20);

}  // namespace tamrik::testing
