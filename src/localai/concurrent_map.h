#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace tamrik {

// Text values by key, read and written by any thread without a lock of the caller's.
class ConcurrentMap {
public:
    std::optional<std::string> load(const std::string& key) const {
        std::shared_lock lock(mutex_);
        auto found = values_.find(key);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }

    void store(const std::string& key, std::string value) {
        std::unique_lock lock(mutex_);
        values_[key] = std::move(value);
    }

    // Removes the entry only while it still holds `expected`, so that the owner of an old value
    // never removes the newer value somebody stored since. True when it removed it.
    bool compareAndDelete(const std::string& key, const std::string& expected) {
        std::unique_lock lock(mutex_);
        auto found = values_.find(key);
        if (found == values_.end() || found->second != expected) return false;
        values_.erase(found);
        return true;
    }

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, std::string> values_;
};

}  // namespace tamrik
