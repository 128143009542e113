#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

// The files compiled into the program, sorted by path; generated at build time.
namespace tamrik::embedded {

struct EmbeddedEntry {
    const char* path;
    const unsigned char* bytes;
    std::size_t size;
};

extern const EmbeddedEntry kEntries[];
extern const std::size_t kEntryCount;

// Whether the table is in strictly ascending path order, the order `findEntry` searches in. The
// generated table asserts it at compile time.
constexpr bool sortedByPath(std::span<const EmbeddedEntry> table) {
    for (std::size_t i = 1; i < table.size(); ++i)
        if (!(std::string_view(table[i - 1].path) < std::string_view(table[i].path))) return false;
    return true;
}

// The entry of exactly `path` in a table sorted by path, or nullptr.
inline const EmbeddedEntry* findEntry(std::span<const EmbeddedEntry> table, std::string_view path) {
    auto found = std::lower_bound(table.begin(), table.end(), path,
                                  [](const EmbeddedEntry& entry, std::string_view p) { return entry.path < p; });
    if (found == table.end() || found->path != path) return nullptr;
    return &*found;
}

}  // namespace tamrik::embedded
