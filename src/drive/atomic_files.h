#pragma once

#include <filesystem>
#include <string_view>

#include "drive/backups.h"
#include "drive/portable_path.h"

namespace tamrik {

// Creates a file that did not exist with exactly `bytes`, or fails leaving at most new empty
// directories behind. Never overwrites.
Expected<std::filesystem::path> newFileAtomic(const std::filesystem::path& root, const PathElements& elements,
                                              std::string_view bytes);

// Replaces the file's bytes in one step, keeping the bytes it held before (when different) as a
// backup under data/backups, of which the newest few are kept. Identical bytes change nothing. A
// file that holds secrets passes `secretsOf`: a save that removes or replaces one leaves no backup
// of the file holding it.
Expected<void> replaceLocalFile(const std::filesystem::path& root, const PathElements& elements,
                                std::string_view bytes, const SecretsOf& secretsOf = {});

}  // namespace tamrik
