#pragma once

#include "core/error.h"

namespace tamrik::platform {

// Blocks until the user interrupts the program (Ctrl+C: SIGINT on Linux, the console's Ctrl+C or
// Ctrl+Break on Windows), which then no longer ends it. The usual handling is back once it returns.
Expected<void> waitForInterrupt();

}  // namespace tamrik::platform
