#include "drive/backups.h"

#include <algorithm>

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

bool holdsRetiredSecret(const SecretsOf& secretsOf, std::string_view older, std::string_view newer) {
    if (!secretsOf) return false;
    std::vector<std::string> kept = secretsOf(newer);
    return std::ranges::any_of(secretsOf(older), [&](const std::string& secret) {
        return !secret.empty() && std::ranges::find(kept, secret) == kept.end();
    });
}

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

void pruneBackups(const fs::path& root, const std::string& fileName, const std::string& latest,
                  std::string_view current, const SecretsOf& secretsOf, std::size_t maxBytes) {
    auto folder = writablePath(root, {"data", "backups"});
    if (!folder) return;
    auto entries = platform::sortedEntries(*folder);
    if (!entries) return;
    std::vector<fs::path> backups;  // oldest first, `latest` last
    for (const platform::DirectoryEntry& entry : *entries)
        if (isBackupOf(entry.name, fileName) && entry.name != latest) backups.push_back(entry.path);
    if (!latest.empty()) backups.push_back(*folder / utf8ToPath(latest));
    const std::size_t surplus = backups.size() > kKeptBackups ? backups.size() - kKeptBackups : 0;
    for (std::size_t i = 0; i < backups.size(); ++i) {
        bool remove = i < surplus;
        if (!remove && secretsOf) {
            auto bytes = platform::readFileIfExists(backups[i], maxBytes + 1);
            remove = bytes && *bytes && (*bytes)->size() <= maxBytes && holdsRetiredSecret(secretsOf, **bytes, current);
        }
        std::error_code ignored;
        if (remove) fs::remove(backups[i], ignored);
    }
}

}  // namespace tamrik
