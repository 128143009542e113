#include "drive/atomic_files.h"

#include "drive/unique_id.h"
#include "core/hex.h"
#include "core/utf8.h"
#include "platform/file_system.h"
#include "platform/random.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

// Writes `bytes` to a new hidden file beside `target`, then renames it over `target`. The
// temporary file is gone on every way out.
Expected<void> writeThroughTemporary(const fs::path& target, const std::string& prefix, const std::string& suffix,
                                     std::string_view bytes) {
    auto random = platform::randomBytes(8);
    if (!random) return std::unexpected(random.error());
    fs::path temporary = target.parent_path() / utf8ToPath(prefix + toHex(*random) + suffix);
    auto outcome = platform::writeNewFile(temporary, bytes);
    if (outcome) outcome = platform::replaceByRename(temporary, target);
    std::error_code ignored;
    if (!outcome) fs::remove(temporary, ignored);
    return outcome;
}

}  // namespace

Expected<fs::path> newFileAtomic(const fs::path& root, const PathElements& elements, std::string_view bytes) {
    auto path = writablePath(root, elements);
    if (!path) return path;
    auto parent = platform::makeDirectories(path->parent_path());
    if (!parent) return std::unexpected(parent.error());
    auto kind = platform::lookupNoFollow(*path);
    if (!kind || *kind != platform::EntryKind::Missing) return fail("目标文件已存在，不覆盖原文件");
    auto written = writeThroughTemporary(*path, ".tamrik-", ".tmp", bytes);
    if (!written) return std::unexpected(written.error());
    return path;
}

Expected<void> replaceLocalFile(const fs::path& root, const PathElements& elements, std::string_view bytes) {
    auto path = writablePath(root, elements);
    if (!path) return std::unexpected(path.error());
    auto current = platform::readFileIfExists(*path);
    if (!current) return std::unexpected(current.error());
    if (*current) {
        if (**current == bytes) return {};
        auto id = uniqueID();
        if (!id) return std::unexpected(id.error());
        auto backup = newFileAtomic(root, {"data", "backups", *id + "-" + elements.back()}, **current);
        if (!backup) return std::unexpected(backup.error());
    }
    auto parent = platform::makeDirectories(path->parent_path());
    if (!parent) return parent;
    return writeThroughTemporary(*path, ".tamrik-save-", "", bytes);
}

}  // namespace tamrik
