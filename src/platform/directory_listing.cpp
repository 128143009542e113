#include "platform/directory_listing.h"

#include <algorithm>

#include "core/utf8.h"

namespace tamrik::platform {

Expected<std::vector<DirectoryEntry>> sortedEntries(const std::filesystem::path& directory) {
    std::vector<DirectoryEntry> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        entries.push_back({pathToUtf8(it->path().filename()), it->path()});
    if (error) return failOperation("open " + pathToUtf8(directory), error.message());
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return entries;
}

}  // namespace tamrik::platform
