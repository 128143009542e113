#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "drive/atomic_files.h"
#include "drive/drive.h"
#include "drive/portable_path.h"

namespace tamrik {

// A file under data/ that holds one record (the wallet, a settings file): where it lies, how large it
// may grow, what it holds as secrets, and what the user is told when it cannot be read or is damaged.
struct StoredRecord {
    PathElements path;
    std::size_t maxBytes;
    Message unreadable;
    // Also refuses replacing a file grown past the limit where no backup of it can be kept.
    Message damaged;
    SecretsOf secretsOf = {};
};

// The record file's bytes, at most one past the limit; nullopt when there is no such file.
Expected<std::optional<std::string>> readRecordFile(const Drive& drive, const StoredRecord& stored);

// The record read onto `record` by `decode(bytes, record)`, which answers false when the bytes hold
// no valid record (the file is then `damaged`, left as it is). A missing file leaves `record` whole.
template <class Record, class Decode>
Expected<Record> loadRecord(const Drive& drive, const StoredRecord& stored, Record record, Decode decode) {
    auto bytes = readRecordFile(drive, stored);
    if (!bytes) return passOn(bytes);
    if (*bytes && !decode(std::string_view(**bytes), record)) return fail(stored.damaged);
    return record;
}

// Replaces the record file with `bytes`, keeping the version before as a backup.
Expected<void> saveRecord(const Drive& drive, const StoredRecord& stored, std::string_view bytes);

// An earlier version of a record, as data/backups keeps it.
struct EarlierVersion {
    std::string backup;  // the backup's file name
    std::string bytes;
};

// The record's backups that can be read within its size limit, newest first.
std::vector<EarlierVersion> earlierVersions(const Drive& drive, const StoredRecord& stored);

}  // namespace tamrik
