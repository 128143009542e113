#pragma once

#include <filesystem>

#include "core/error.h"

namespace tamrik::platform {

// Absolute path of the running executable.
Expected<std::filesystem::path> executablePath();

}  // namespace tamrik::platform
