#pragma once

#include "core/context.h"
#include "core/error.h"

namespace tamrik::platform {

// Blocks until the program is asked to end, or until `context` is cancelled; true for a request. A request is
// Ctrl+C, SIGTERM or SIGHUP on Linux (an interrupt, a plain kill, a closed terminal or a log-out), and
// Ctrl+C, Ctrl+Break or the console closing on Windows. While this blocks, those requests no longer end
// the program at once, so that it can stop what it started; the usual handling is back once it returns.
Expected<bool> waitForEndRequest(const Context& context);

}  // namespace tamrik::platform
