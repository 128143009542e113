/*
 * Serves the files compiled into the program from one table sorted by path. An exact path is found
 * by binary search, while a prefix is matched against the whole table, whose order the results
 * keep. skillPaths and platformCatalog are built on these two lookups.
 */
#include "embedded/embedded_files.h"

#include "embedded/embedded_table.h"
#include "core/build_platform.h"

namespace tamrik {

std::optional<std::string_view> embeddedFile(std::string_view path) {
    const auto* found = embedded::findEntry({embedded::kEntries, embedded::kEntryCount}, path);
    if (!found) return std::nullopt;
    // The view points into the table itself, so nothing is copied and it stays valid while the
    // program runs.
    return std::string_view(reinterpret_cast<const char*>(found->bytes), found->size);
}

std::vector<std::string> embeddedPaths(std::string_view prefix) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < embedded::kEntryCount; ++i)  // the table is sorted by path
        if (std::string_view(embedded::kEntries[i].path).starts_with(prefix)) paths.emplace_back(embedded::kEntries[i].path);
    return paths;
}

std::vector<std::string> skillPaths() {
    std::vector<std::string> paths = embeddedPaths("skills/");
    std::erase_if(paths, [](const std::string& path) {
        // Cuts out what lies between "skills/" and "/SKILL.md": "skills/a/SKILL.md" gives "a" and
        // stays, "skills/a/b/SKILL.md" gives "a/b" and is dropped.
        std::string_view folder = std::string_view(path).substr(7, path.size() - 7 - std::string_view("/SKILL.md").size());
        return !path.ends_with("/SKILL.md") || folder.empty() || folder.find('/') != std::string_view::npos;
    });
    return paths;
}

Expected<std::string> platformCatalog(const std::string& name) {
    std::string specific = "catalog/" + name + "." + kBuildOS + "-" + kBuildArch + ".json";
    // The platform's file replaces the general one whole; the two are not merged.
    if (auto bytes = embeddedFile(specific)) return std::string(*bytes);
    std::string general = "catalog/" + name + ".json";
    if (auto bytes = embeddedFile(general)) return std::string(*bytes);
    return failOperation("open " + general, "file does not exist", ErrorKind::NotFound);
}

}  // namespace tamrik
