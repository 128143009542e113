#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace tamrik {

// The environment of every child process started on the drive: this process's own, with TMP,
// TEMP and TMPDIR (in any letter case) pointing to the drive's data/tmp, which it creates.
Expected<std::vector<std::string>> portableEnv(const std::filesystem::path& root);

}  // namespace tamrik
