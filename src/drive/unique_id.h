#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "drive/clock.h"

namespace tamrik {

// A 28-character, time-ordered id: local `YYYYMMDD-HHMMSS-` of the clock's time and 12 random hex
// digits. Fails only when the random source does.
Expected<std::string> uniqueID(const Clock& clock);
inline constexpr std::size_t kUniqueIDLength = 28;

// Whether `text` has the form of a unique id.
bool isUniqueID(std::string_view text);

}  // namespace tamrik
