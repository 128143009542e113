#include "platform/error_mode.h"

#include <windows.h>

namespace tamrik::platform {

void failCriticalErrorsSilently() {
    // Returns the previous mode and cannot fail.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace tamrik::platform
