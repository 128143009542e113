#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/mutex.h"

namespace tamrik {

// One Mutex per key, made on first use and kept while the table lives. To the thread-safety
// analysis every one of them is the table itself, so that the order of locks declared on the table
// holds for each.
class CAPABILITY("mutex table") KeyedMutexes {
public:
    Mutex& of(const std::string& key) RETURN_CAPABILITY(*this) {
        MutexLock lock(guard_);
        auto& slot = mutexes_[key];
        if (!slot) slot = std::make_unique<Mutex>();
        return *slot;
    }

private:
    Mutex guard_;
    std::map<std::string, std::unique_ptr<Mutex>> mutexes_ GUARDED_BY(guard_);
};

}  // namespace tamrik
