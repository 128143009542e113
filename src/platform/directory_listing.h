#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace tamrik::platform {

struct DirectoryEntry {
    std::string name;  // UTF-8
    std::filesystem::path path;
};

// The directory's entries (without "." and ".."), sorted by the bytes of their UTF-8 names so
// that every build walks a folder in the same order. Entry kinds are left to `lookupNoFollow`.
Expected<std::vector<DirectoryEntry>> sortedEntries(const std::filesystem::path& directory);

}  // namespace tamrik::platform
