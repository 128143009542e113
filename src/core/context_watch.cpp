#include "core/context_watch.h"

namespace tamrik {

ContextWatch::ContextWatch(const Context& context, std::function<void()> onEnd)
    : watched_(context.withCancel()), onEnd_(std::move(onEnd)) {
    thread_ = std::thread([this] {
        // Ends at the deadline, at a cancel of the caller's context, or when the destructor disarms.
        while (watched_.sleepFor(std::chrono::hours(24))) {
        }
        MutexLock lock(mutex_);
        if (disarmed_) return;
        fired_ = true;
        onEnd_();
    });
}

ContextWatch::~ContextWatch() {
    {
        MutexLock lock(mutex_);
        disarmed_ = true;
    }
    watched_.cancel();
    thread_.join();
}

bool ContextWatch::fired() const {
    MutexLock lock(mutex_);
    return fired_;
}

}  // namespace tamrik
