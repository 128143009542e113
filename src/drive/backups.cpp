#include "drive/backups.h"

#include <algorithm>
#include <set>

#include "drive/atomic_files.h"
#include "drive/portable_path.h"
#include "core/utf8.h"
#include "drive/unique_id.h"
#include "platform/directory_listing.h"
#include "platform/file_system.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

bool isBackupOf(std::string_view name, std::string_view fileName) {
    return name.size() == kUniqueIDLength + 1 + fileName.size() && isUniqueID(name.substr(0, kUniqueIDLength)) &&
           name[kUniqueIDLength] == '-' && name.substr(kUniqueIDLength + 1) == fileName;
}

}  // namespace

Expected<std::optional<std::string>> storeBackup(const Drive& drive, const platform::BeneathDirectory& folder,
                                                 const std::string& fileName, std::optional<std::string_view> previous) {
    auto id = uniqueID(drive.clock());
    if (!id) return passOn(id);
    const std::string name = *id + "-" + fileName;
    auto backups = writableFolder(drive.root(), {"data", "backups"}, drive.fileFault());
    if (!backups) return passOn(backups);
    auto linked = folder.linkInto(fileName, *backups, name);
    if (!linked) return passOn(linked);
    if (*linked) return name;
    if (!previous) return std::nullopt;
    auto stored = newFileAtomic(drive, {"data", "backups", name}, *previous);
    if (!stored) return passOn(stored);
    return name;
}

std::vector<std::string> backupNames(const fs::path& root, const std::string& fileName) {
    std::vector<std::string> names;
    auto folder = writablePath(root, {"data", "backups"});
    if (!folder) return names;
    auto entries = platform::sortedEntries(*folder);
    if (!entries) return names;
    for (const platform::DirectoryEntry& entry : *entries)
        if (isBackupOf(entry.name, fileName)) names.push_back(entry.name);
    std::ranges::reverse(names);
    return names;
}

std::string backupTime(std::string_view name) {
    if (name.size() < kUniqueIDLength || !isUniqueID(name.substr(0, kUniqueIDLength))) return {};
    const std::string_view day = name.substr(0, 8), time = name.substr(9, 6);
    return std::string(day.substr(0, 4)) + "-" + std::string(day.substr(4, 2)) + "-" + std::string(day.substr(6, 2)) +
           " " + std::string(time.substr(0, 2)) + ":" + std::string(time.substr(2, 2)) + ":" +
           std::string(time.substr(4, 2));
}

void pruneBackups(const fs::path& root, const std::string& fileName, const std::string& latest,
                  std::string_view current, const SecretsOf& secretsOf, std::size_t maxBytes) {
    auto folder = writablePath(root, {"data", "backups"});
    if (!folder) return;
    std::vector<fs::path> backups;  // newest first, `latest` first of all
    if (!latest.empty()) backups.push_back(*folder / utf8ToPath(latest));
    for (const std::string& name : backupNames(root, fileName))
        if (name != latest) backups.push_back(*folder / utf8ToPath(name));
    // The secrets of the current version and of every backup newer than the one looked at.
    std::set<std::string> laterSecrets;
    const auto noteSecrets = [&](std::string_view bytes) {
        for (std::string& secret : secretsOf(bytes))
            if (!secret.empty()) laterSecrets.insert(std::move(secret));
    };
    if (secretsOf) noteSecrets(current);
    std::size_t newer = 0;
    for (auto backup = backups.begin(); backup != backups.end(); ++backup, ++newer) {
        std::optional<std::string> bytes;
        if (secretsOf) {
            auto read = platform::readFileIfExists(*backup, maxBytes + 1);
            if (read && *read && (*read)->size() <= maxBytes) bytes = std::move(**read);
        }
        const bool holdsOnlyCopy = bytes && std::ranges::any_of(secretsOf(*bytes), [&](const std::string& secret) {
            return !secret.empty() && !laterSecrets.contains(secret);
        });
        if (bytes) noteSecrets(*bytes);
        std::error_code ignored;
        if (newer >= kKeptBackups && !holdsOnlyCopy) fs::remove(*backup, ignored);
    }
}

}  // namespace tamrik
