#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/mutex.h"

namespace tamrik {

// Text values by key, read and written by any thread without a lock of the caller's.
class ConcurrentMap {
public:
    std::optional<std::string> load(const std::string& key) const {
        ReaderLock lock(mutex_);
        auto found = values_.find(key);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }

    void store(const std::string& key, std::string value) {
        WriterLock lock(mutex_);
        values_[key] = std::move(value);
    }

    // Removes the entry only while it still holds `expected`, so that the owner of an old value
    // never removes the newer value somebody stored since. True when it removed it.
    bool compareAndDelete(const std::string& key, const std::string& expected) {
        WriterLock lock(mutex_);
        auto found = values_.find(key);
        if (found == values_.end() || found->second != expected) return false;
        values_.erase(found);
        return true;
    }

private:
    mutable SharedMutex mutex_;
    std::map<std::string, std::string> values_ GUARDED_BY(mutex_);
};

}  // namespace tamrik
