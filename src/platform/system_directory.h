#pragma once

#include <filesystem>

#include "core/error.h"

namespace tamrik::platform {

// The Windows system directory (GetSystemDirectoryW), where the system's own programs are started
// from by absolute path. Fails where there is none (every other system).
Expected<std::filesystem::path> systemDirectory();

}  // namespace tamrik::platform
