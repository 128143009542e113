#pragma once

#include <filesystem>
#include <string_view>

#include "drive/backups.h"
#include "drive/portable_path.h"

namespace tamrik {

// Creates a file that did not exist with exactly `bytes`, or fails leaving at most new empty
// directories behind. Never overwrites.
Expected<std::filesystem::path> newFileAtomic(const Drive& drive, const PathElements& elements, std::string_view bytes);

// What the store needs to know of a kind of stored file. No version of it, the one being replaced
// or a backup, is read past `maxBytes`: a file grown to gigabytes by damage must not be loaded
// whole. A file that holds secrets passes `secretsOf`.
struct StoredFile {
    std::size_t maxBytes;
    // A larger file being replaced is kept as a backup under a second name, never read; where the
    // file system has no second names, this error refuses the replacement and changes nothing.
    Message oversize;
    SecretsOf secretsOf = {};
};

// Replaces the file's bytes in one step, keeping the bytes it held before (when different) as a
// backup under data/backups, of which the newest few are kept, and besides them every version that
// holds a secret no later version holds. Identical bytes change nothing.
Expected<void> replaceLocalFile(const Drive& drive, const PathElements& elements,
                                std::string_view bytes, const StoredFile& file);

// Removes the file, keeping what it held as a backup under data/backups first, as a replacement
// does; the backup's name. A file that is not there is an error of kind NotFound.
Expected<std::string> removeLocalFile(const Drive& drive, const PathElements& elements,
                                      const StoredFile& file);

}  // namespace tamrik
