/*
 * Takes the lock file that stands for a record in data/locks. Both public functions go through
 * takeRecordLock and differ only in whether they wait. The lock is held by the returned object, so
 * the caller must keep it for as long as the work lasts.
 */
#include "drive/record_lock.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

std::string lockFileName(const PathElements& record) {
    std::string name;
    // The comparison adds 1 to skip a leading "data": {"data", "chat", "a.json"} gives
    // "chat.a.json.lock".
    for (auto element = record.begin() + (!record.empty() && record.front() == "data"); element != record.end();
         ++element)
        name += (name.empty() ? "" : ".") + *element;
    return name + ".lock";
}

Expected<std::optional<RecordLock>> takeRecordLock(const fs::path& root, const PathElements& record,
                                                   platform::FileLock::Wait wait) {
    // writablePath would accept an empty list as the root itself, so it is refused here.
    if (record.empty()) return fail(kBadPortablePath);
    // The record's own path is checked too, so that a lock is never made for one that cannot be written.
    if (auto path = writablePath(root, record); !path) return passOn(path);
    auto folder = writableFolder(root, {"data", "locks"});
    if (!folder) return passOn(folder);
    return platform::FileLock::take(*folder, lockFileName(record), wait);
}

}  // namespace

Expected<RecordLock> lockRecord(const fs::path& root, const PathElements& record) {
    auto taken = takeRecordLock(root, record, platform::FileLock::Wait::UntilFree);
    if (!taken) return passOn(taken);
    // The optional is unwrapped unchecked: this relies on a successful UntilFree always bringing a
    // lock.
    return std::move(**taken);
}

Expected<std::optional<RecordLock>> tryLockRecord(const fs::path& root, const PathElements& record) {
    return takeRecordLock(root, record, platform::FileLock::Wait::NotAtAll);
}

}  // namespace tamrik
