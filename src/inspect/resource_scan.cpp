#include "inspect/resource_scan.h"

#include <algorithm>
#include <optional>

#include "core/message_json.h"
#include "core/utf8.h"
#include "drive/portable_path.h"
#include "platform/directory_listing.h"
#include "platform/file_system.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;

constexpr int kMaxVisitsPerFolder = 2500;
constexpr std::size_t kMaxFiles = 500;
constexpr int kMaxEnteredDepth = 5;  // levels below the resource folder

Wording unreadable() { return wordingOf("text.resources.unreadable", "部分资源无法读取"); }

// One resource folder walked like Go's filepath.WalkDir: depth first, each directory's entries in
// byte order of their names, the folder itself as the first entry visited.
class FolderWalk {
public:
    FolderWalk(ResourceScan& scan, std::string kind, std::string prefix)
        : scan_(scan), kind_(std::move(kind)), prefix_(std::move(prefix)) {}

    void run(const fs::path& folder) { visit(folder, kind_, "", 0, EntryKind::Directory); }

private:
    // Visits one entry and, for a directory, everything below it; false once a limit stops the walk.
    bool visit(const fs::path& path, const std::string& name, const std::string& relative, int depth, EntryKind kind) {
        if (++visits_ > kMaxVisitsPerFolder || scan_.files.size() >= kMaxFiles) {
            scan_.truncated = true;
            return false;
        }
        // Directories deeper than five levels are not entered, so files lie at most six levels down.
        if (kind == EntryKind::Directory) return depth > kMaxEnteredDepth || enter(path, relative, depth);
        // Links are neither followed nor listed; macOS leaves "._" and .DS_Store files on drives.
        if (kind != EntryKind::File || name.starts_with("._") || name == ".DS_Store") return true;
        std::error_code error;
        std::uintmax_t size = fs::file_size(path, error);
        if (error) return true;
        std::string rootRelative = prefix_ + "/" + relative;
        std::replace(rootRelative.begin(), rootRelative.end(), '\\', '/');
        scan_.files.push_back({kind_, std::move(rootRelative), static_cast<std::int64_t>(size), name});
        return true;
    }

    bool enter(const fs::path& directory, const std::string& relative, int depth) {
        auto entries = platform::sortedEntries(directory);
        if (!entries) {
            scan_.warnings.push_back(unreadable());
            return true;
        }
        for (const platform::DirectoryEntry& entry : *entries) {
            auto kind = platform::lookupNoFollow(entry.path);
            if (!kind) scan_.warnings.push_back(unreadable());
            if (!kind || *kind == EntryKind::Missing) continue;
            const std::string childRelative = relative.empty() ? entry.name : relative + "/" + entry.name;
            if (!visit(entry.path, entry.name, childRelative, depth + 1, *kind)) return false;
        }
        return true;
    }

    ResourceScan& scan_;
    const std::string kind_;
    const std::string prefix_;  // the folder's path relative to the root
    int visits_ = 0;
};

// The folder's path, or nothing when it is absent or cannot be scanned (then with a warning).
std::optional<fs::path> resourceFolder(const fs::path& root, const std::string& name, ResourceScan& scan) {
    fs::path folder = root / utf8ToPath(name);
    if (name == "runtime") {
        auto runtime = runtimeResourcePath(root, name);
        if (!runtime) {
            scan.warnings.push_back(wordingOf("text.resources.runtime_unavailable", "运行时路径不可用"));
            return std::nullopt;
        }
        folder = *runtime;
    }
    auto kind = platform::lookupNoFollow(folder);
    if (!kind)
        scan.warnings.push_back(wordingOf("text.resources.folder_unreadable", "{folder} 目录不可读", {{"folder", name}}));
    else if (*kind != EntryKind::Missing && *kind != EntryKind::Directory)
        scan.warnings.push_back(
            wordingOf("text.resources.not_folder", "{folder} 路径不是普通目录，未扫描", {{"folder", name}}));
    if (!kind || *kind != EntryKind::Directory) return std::nullopt;
    return folder;
}

}  // namespace

Json toJson(const Resource& resource) {
    return Json{{"kind", resource.kind},
                {"path", resource.path},
                {"size_bytes", resource.sizeBytes},
                {"name", resource.name}};
}

Json toJson(const ResourceScan& scan) {
    Json files = Json::array();
    for (const Resource& resource : scan.files) files.push_back(toJson(resource));
    Json result{{"files", std::move(files)}};
    putWordings(result, "warnings", scan.warnings);
    result["truncated"] = scan.truncated;
    return result;
}

ResourceScan scanResources(const fs::path& root) {
    ResourceScan scan;
    for (const std::string name : {"models", "packages", "images", "drivers", "runtime"}) {
        auto folder = resourceFolder(root, name, scan);
        if (!folder) continue;
        FolderWalk(scan, name, pathToUtf8(folder->lexically_relative(root))).run(*folder);
    }
    std::sort(scan.files.begin(), scan.files.end(),
              [](const Resource& a, const Resource& b) { return a.path < b.path; });
    return scan;
}

}  // namespace tamrik
