#pragma once

#include <condition_variable>

#include "core/context.h"
#include "core/mutex.h"

// Internal to the platform layer.
namespace tamrik::platform {

// A one-time "done" that a system callback sets on its own thread and a caller waits for.
class Completion {
public:
    void finish();
    // Never blocks.
    bool finished();
    // Blocks until `finish` or the end of the context; true when finished.
    bool wait(const Context& context);

private:
    Mutex mutex_;
    std::condition_variable_any finished_;
    bool done_ GUARDED_BY(mutex_) = false;
};

}  // namespace tamrik::platform
