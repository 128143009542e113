#pragma once

#include <filesystem>
#include <optional>

#include "drive/portable_path.h"
#include "platform/file_lock.h"

namespace tamrik {

// The lock of one stored record across processes: whoever reads a record, changes it and replaces
// it holds this lock across the three, after the record's in-process lock (drive.h), so only
// one thread of each process ever waits here. The lock file is data/locks/<the record's elements
// below data, joined by ".">.lock; the record itself is replaced by rename and cannot carry it.
// A folder (data/chat) can be locked the same way, for work on the set of its records.
using RecordLock = platform::FileLock;

// Waits until the record is free: for records whose every holder is brief or bounded by its own
// time-outs. The system lets go of the lock of a process that ends, however it ends.
Expected<RecordLock> lockRecord(const std::filesystem::path& root, const PathElements& record);

// nullopt when another process holds the record now; never waits.
Expected<std::optional<RecordLock>> tryLockRecord(const std::filesystem::path& root, const PathElements& record);

}  // namespace tamrik
