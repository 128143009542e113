#include "platform/error_mode.h"

namespace tamrik::platform {

// No system dialogs here: failures already reach the caller.
void failCriticalErrorsSilently() {}

}  // namespace tamrik::platform
