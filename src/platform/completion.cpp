#include "platform/completion.h"

namespace tamrik::platform {

void Completion::finish() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    finished_.notify_all();
}

bool Completion::wait(const Context& context) {
    Context::Subscription woken = context.onDone([this] {
        std::lock_guard lock(mutex_);
        finished_.notify_all();
    });
    std::unique_lock lock(mutex_);
    auto finishedOrEnded = [&] { return done_ || context.done(); };
    if (auto deadline = context.deadline())
        finished_.wait_until(lock, *deadline, finishedOrEnded);
    else
        finished_.wait(lock, finishedOrEnded);
    return done_;
}

}  // namespace tamrik::platform
