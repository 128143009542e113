#pragma once

namespace tamrik::platform {

// Windows: a drive without a disk or an unreadable file fails the call that met it instead of
// opening a system dialog that waits for a click nobody may give. Nothing to do elsewhere.
void failCriticalErrorsSilently();

}  // namespace tamrik::platform
