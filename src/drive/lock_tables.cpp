/*
 * Hands out process-wide mutexes by key from four separate tables, so one key used in two tables
 * names two unrelated mutexes.
 */
#include "drive/lock_tables.h"

namespace tamrik {

std::mutex& LockTable::lockFor(const std::string& key) {
    // The guard covers only the lookup: the caller gets the mutex unlocked, and the reference
    // stays good because entries are not erased.
    MutexLock lock(guard_);
    auto& slot = locks_[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

LockTable& chatLocks() {
    static LockTable table;
    return table;
}

LockTable& walletLocks() {
    static LockTable table;
    return table;
}

LockTable& modelSettingsLocks() {
    static LockTable table;
    return table;
}

LockTable& uiSettingsLocks() {
    static LockTable table;
    return table;
}

std::mutex& rootLock(LockTable& table, const std::string& key) { return table.lockFor(key); }

}  // namespace tamrik
