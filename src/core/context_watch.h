#pragma once

#include <functional>
#include <thread>

#include "core/context.h"
#include "core/mutex.h"

namespace tamrik {

// Calls `onEnd` once, on a thread of its own, if `context` is cancelled or reaches its deadline
// before the watch is destroyed. Destruction disarms the watch and joins its thread, so `onEnd`
// never runs after that and may use whatever the owner holds. For blocking calls that can only be
// interrupted from outside (a socket, a library's wait).
class ContextWatch {
public:
    ContextWatch(const Context& context, std::function<void()> onEnd);
    ~ContextWatch();
    ContextWatch(const ContextWatch&) = delete;
    ContextWatch& operator=(const ContextWatch&) = delete;

    // True once `onEnd` has run.
    bool fired() const;

private:
    Context watched_;
    std::function<void()> onEnd_;
    mutable Mutex mutex_;
    bool disarmed_ GUARDED_BY(mutex_) = false;
    bool fired_ GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

}  // namespace tamrik
