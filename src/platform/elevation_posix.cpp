#include "platform/elevation.h"

namespace tamrik::platform {

// There is no consent prompt here; no start ever fails with the elevation error on this platform.
int shellExecuteRunAs(const std::filesystem::path&, const std::string&) { return 0; }

}  // namespace tamrik::platform
