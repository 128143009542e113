/*
 * Reads and replaces the file of a record and collects its backups, with the limits and messages
 * its StoredRecord gives. The record's path must have at least one element, since the last one
 * names its backups.
 */
#include "drive/stored_record.h"

#include "platform/file_system.h"

namespace tamrik {

Expected<std::optional<std::string>> readRecordFile(const Drive& drive, const StoredRecord& stored) {
    auto path = writablePath(drive.root(), stored.path);
    if (!path) return passOn(path);
    // One byte over the limit is enough to tell an oversized file.
    auto bytes = platform::readFileIfExists(*path, stored.maxBytes + 1);
    // The cause of a failed read gives way to the record's own message; a refused path keeps its
    // error.
    if (!bytes) return fail(stored.unreadable);
    return std::move(*bytes);
}

Expected<void> saveRecord(const Drive& drive, const StoredRecord& stored, std::string_view bytes) {
    return replaceLocalFile(drive, stored.path, bytes, {stored.maxBytes, stored.damaged, stored.secretsOf});
}

std::vector<EarlierVersion> earlierVersions(const Drive& drive, const StoredRecord& stored) {
    std::vector<EarlierVersion> versions;
    for (std::string& name : backupNames(drive.root(), stored.path.back())) {
        auto path = writablePath(drive.root(), {"data", "backups", name});
        if (!path) continue;
        auto bytes = platform::readFileIfExists(*path, stored.maxBytes + 1);
        // With a limit of 100 the read stops at 101 bytes, and that size drops the backup. One
        // that vanished or cannot be read is skipped too, and the others still count.
        if (bytes && *bytes && (*bytes)->size() <= stored.maxBytes) versions.push_back({std::move(name), std::move(**bytes)});
    }
    return versions;
}

}  // namespace tamrik
