#include "drive/atomic_files.h"

#include <chrono>

#include "drive/backups.h"
#include "drive/portable_path.h"
#include "core/hex.h"
#include "core/utf8.h"
#include "platform/file_system.h"
#include "platform/random.h"
#include "platform/system_error.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNewPrefix = ".tamrik-", kNewSuffix = ".tmp", kSavePrefix = ".tamrik-save-";
constexpr std::size_t kRandomHexLength = 16;
// Older than this, a temporary's writer was killed; a younger one may belong to a writer still at work.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(10);

bool isRandomHex(std::string_view text) {
    return text.size() == kRandomHexLength && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool isOwnTemporaryName(std::string_view name) {
    if (name.starts_with(kSavePrefix)) return isRandomHex(name.substr(kSavePrefix.size()));
    if (!name.starts_with(kNewPrefix) || !name.ends_with(kNewSuffix)) return false;
    name.remove_prefix(kNewPrefix.size());
    name.remove_suffix(kNewSuffix.size());
    return isRandomHex(name);
}

// A writer killed between creating its temporary and the rename leaves the temporary behind. Best
// effort: a folder that cannot be cleaned must not stop the write.
void removeStaleTemporaries(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    const auto cutoff = fs::file_time_type::clock::now() - kStaleTemporaryAge;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path& path = entries->path();
        if (!isOwnTemporaryName(pathToUtf8(path.filename()))) continue;
        std::error_code ignored;
        if (!fs::is_regular_file(fs::symlink_status(path, ignored))) continue;
        auto written = fs::last_write_time(path, ignored);
        if (!ignored && written < cutoff) fs::remove(path, ignored);
    }
}

constexpr Message kExists{ErrorKind::Conflict, "error.drive.exists", "目标文件已存在，不覆盖原文件"};

// How the finished temporary takes the target's name.
enum class Placing { Replace, NeverOverwrite };

Expected<void> place(const platform::BeneathDirectory& folder, const std::string& temporary, const std::string& target,
                     Placing placing) {
    if (placing == Placing::Replace) return folder.replace(temporary, target);
    auto renamed = folder.renameNoReplace(temporary, target);
    if (!renamed) return passOn(renamed);
    if (*renamed == platform::Created::AlreadyThere) return fail(kExists);
    return {};
}

// Writes `bytes` to a new hidden file in the target's folder, then gives it the target's name.
// The temporary file is gone on every way out.
Expected<void> writeThroughTemporary(const platform::BeneathDirectory& folder, const fs::path& target,
                                     std::string_view prefix, std::string_view suffix, std::string_view bytes,
                                     Placing placing) {
    removeStaleTemporaries(target.parent_path());
    auto random = platform::randomBytes(kRandomHexLength / 2);
    if (!random) return passOn(random);
    const std::string temporary = std::string(prefix) + toHex(*random) + std::string(suffix);
    auto created = folder.createFile(temporary, bytes);
    Expected<void> outcome;
    if (!created) outcome = std::unexpected(created.error().error);
    else if (*created == platform::Created::AlreadyThere) outcome = failOperation("open " + temporary, "file exists");
    else outcome = place(folder, temporary, pathToUtf8(target.filename()), placing);
    if (!outcome) folder.removeFile(temporary);
    return outcome;
}

// The system's text for a full drive names a temporary file; the user needs to know which file
// was not saved and that nothing already there was lost.
Error explainFullDrive(Error error, const PathElements& elements) {
    if (!platform::isDriveFull(error.systemCode)) return error;
    std::string name;
    for (const std::string& element : elements) name += (name.empty() ? "" : "/") + element;
    Error full = errorOf({ErrorKind::DriveFull, "error.drive.full", "本盘空间不足，未能保存 {file}；已有文件未改动"},
                         {{"file", name}});
    full.systemCode = error.systemCode;
    return full;
}

PathElements folderOf(const PathElements& elements) { return {elements.begin(), elements.end() - 1}; }

// The checks of writablePath, and a file to write: the root itself is none.
Expected<fs::path> filePath(const fs::path& root, const PathElements& elements) {
    if (elements.empty()) return fail(kBadPortablePath);
    return writablePath(root, elements);
}

Expected<fs::path> createAtomically(const Drive& drive, const PathElements& elements, std::string_view bytes) {
    auto path = filePath(drive.root(), elements);
    if (!path) return path;
    auto folder = writableFolder(drive.root(), folderOf(elements), drive.fileFault());
    if (!folder) return passOn(folder);
    // Checked first so that nothing is written in vain; the rename decides.
    auto kind = folder->lookup(elements.back());
    if (!kind || *kind != platform::EntryKind::Missing) return fail(kExists);
    if (auto written = writeThroughTemporary(*folder, *path, kNewPrefix, kNewSuffix, bytes, Placing::NeverOverwrite);
        !written)
        return passOn(written);
    return path;
}

Expected<void> replaceAtomically(const Drive& drive, const PathElements& elements, std::string_view bytes,
                                 const StoredFile& file) {
    auto path = filePath(drive.root(), elements);
    if (!path) return passOn(path);
    // One byte past the limit tells an oversized file apart without reading the rest of it.
    auto current = platform::readFileIfExists(*path, file.maxBytes + 1);
    if (!current) return passOn(current);
    const std::string& fileName = elements.back();
    const bool oversize = *current && (*current)->size() > file.maxBytes;
    if (*current && !oversize && **current == bytes) return {};
    auto folder = writableFolder(drive.root(), folderOf(elements), drive.fileFault());
    if (!folder) return passOn(folder);
    std::string latest;  // the backup of the version being replaced
    if (*current) {
        std::optional<std::string_view> previous;
        if (!oversize) previous = **current;
        auto backup = storeBackup(drive, *folder, fileName, previous);
        if (!backup) return passOn(backup);
        if (!*backup) return fail(file.oversize);
        latest = **backup;
    }
    auto written = writeThroughTemporary(*folder, *path, kSavePrefix, "", bytes, Placing::Replace);
    if (written) pruneBackups(drive.root(), fileName, latest, bytes, file.secretsOf, file.maxBytes);
    return written;
}

constexpr Message kRemoveMissing{ErrorKind::NotFound, "error.drive.remove_missing", "要删除的文件已不在本盘"};
constexpr Message kNotRemoved{ErrorKind::IO, "error.drive.not_removed", "未能删除文件，已有文件未改动"};

Expected<std::string> removeKeepingBackup(const Drive& drive, const PathElements& elements, const StoredFile& file) {
    auto path = filePath(drive.root(), elements);
    if (!path) return passOn(path);
    auto current = platform::readFileIfExists(*path, file.maxBytes + 1);
    if (!current) return passOn(current);
    if (!*current) return fail(kRemoveMissing);
    auto folder = writableFolder(drive.root(), folderOf(elements), drive.fileFault());
    if (!folder) return passOn(folder);
    const std::string& fileName = elements.back();
    std::optional<std::string_view> previous;
    if ((*current)->size() <= file.maxBytes) previous = **current;
    auto backup = storeBackup(drive, *folder, fileName, previous);
    if (!backup) return passOn(backup);
    if (!*backup) return fail(file.oversize);
    folder->removeFile(fileName);
    auto left = folder->lookup(fileName);
    if (!left || *left != platform::EntryKind::Missing) return fail(kNotRemoved);
    pruneBackups(drive.root(), fileName, **backup, "", file.secretsOf, file.maxBytes);
    return **backup;
}

}  // namespace

Expected<fs::path> newFileAtomic(const Drive& drive, const PathElements& elements, std::string_view bytes) {
    auto created = createAtomically(drive, elements, bytes);
    if (!created) return std::unexpected(explainFullDrive(std::move(created.error()), elements));
    return created;
}

Expected<void> replaceLocalFile(const Drive& drive, const PathElements& elements, std::string_view bytes,
                                const StoredFile& file) {
    auto replaced = replaceAtomically(drive, elements, bytes, file);
    if (!replaced) return std::unexpected(explainFullDrive(std::move(replaced.error()), elements));
    return {};
}

Expected<std::string> removeLocalFile(const Drive& drive, const PathElements& elements, const StoredFile& file) {
    auto removed = removeKeepingBackup(drive, elements, file);
    if (!removed) return std::unexpected(explainFullDrive(std::move(removed.error()), elements));
    return removed;
}

}  // namespace tamrik
