#pragma once

#include <filesystem>
#include <string_view>

#include "drive/portable_path.h"

namespace tamrik {

// Creates a file that did not exist with exactly `bytes`, or fails leaving at most new empty
// directories behind. Never overwrites.
Expected<std::filesystem::path> newFileAtomic(const std::filesystem::path& root, const PathElements& elements,
                                              std::string_view bytes);

// Replaces the file's bytes in one step, keeping the bytes it held before (when different) as a
// backup under data/backups. Identical bytes change nothing.
Expected<void> replaceLocalFile(const std::filesystem::path& root, const PathElements& elements,
                                std::string_view bytes);

}  // namespace tamrik
