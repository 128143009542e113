#pragma once

#include <string>

#include "core/error.h"

namespace tamrik {

// A 28-character, time-ordered id: local `YYYYMMDD-HHMMSS-` and 12 random hex digits.
// Fails only when the random source does.
Expected<std::string> uniqueID();

}  // namespace tamrik
