#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "core/error.h"

namespace tamrik {

// The drive folder that holds app/ and data/: absolute, every link resolved.
Expected<std::filesystem::path> resolveRoot(const std::string& text);

// Where the root is when none is given: the folder that holds the program, or the folder that
// holds its application bundle.
Expected<std::filesystem::path> defaultRootCandidate(const std::filesystem::path& executable);

// For `X.app/Contents/MacOS` the folder that holds `X.app`, and true; otherwise `directory`, false.
std::pair<std::filesystem::path, bool> bundleRoot(const std::filesystem::path& directory);

}  // namespace tamrik
