#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/mutex.h"

namespace tamrik {

// One mutex per key, created on first use and kept for the life of the process.
class LockTable {
public:
    std::mutex& lockFor(const std::string& key);

private:
    Mutex guard_;
    std::map<std::string, std::unique_ptr<std::mutex>> locks_ GUARDED_BY(guard_);
};

// When several are held, take them in this order: chat, wallet, model settings or UI settings.
LockTable& chatLocks();           // key: root + "/" + session id
LockTable& walletLocks();         // key: root
LockTable& modelSettingsLocks();  // key: root
LockTable& uiSettingsLocks();     // key: root

std::mutex& rootLock(LockTable& table, const std::string& key);

}  // namespace tamrik
