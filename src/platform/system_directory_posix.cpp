#include "platform/system_directory.h"

namespace tamrik::platform {

Expected<std::filesystem::path> systemDirectory() { return failOperation("Windows system directory", "not on this system"); }

}  // namespace tamrik::platform
