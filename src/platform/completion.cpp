#include "platform/completion.h"

namespace tamrik::platform {

void Completion::finish() {
    {
        MutexLock lock(mutex_);
        done_ = true;
    }
    finished_.notify_all();
}

bool Completion::finished() {
    MutexLock lock(mutex_);
    return done_;
}

bool Completion::wait(const Context& context) {
    Context::Subscription woken = context.onDone([this] {
        MutexLock lock(mutex_);
        finished_.notify_all();
    });
    MutexLock lock(mutex_);
    const auto deadline = context.deadline();
    while (!done_ && !context.done()) {
        if (deadline) finished_.wait_until(lock, *deadline);
        else finished_.wait(lock);
    }
    return done_;
}

}  // namespace tamrik::platform
