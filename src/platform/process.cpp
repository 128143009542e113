#include "platform/process.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/process_internal.h"

namespace tamrik::platform {

std::optional<std::chrono::milliseconds> timeUntilDeadline(const Context& context) {
    auto deadline = context.deadline();
    if (!deadline) return std::nullopt;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

Expected<std::unique_ptr<ChildProcess>> startProcess(const ProcessOptions& options) {
    return startChild(options, ChildLifetime::EndsWithThisProcess);
}

Expected<int> startDetached(const ProcessOptions& options) {
    auto started = startChild(options, ChildLifetime::OutlivesThisProcess);
    if (!started) return passOn(started);
    int id = (*started)->id();
    BackgroundChildren::instance().adopt(std::move(*started));
    return id;
}

BackgroundChildren::BackgroundChildren() = default;

BackgroundChildren::~BackgroundChildren() { stop(); }

BackgroundChildren& BackgroundChildren::instance() {
    static BackgroundChildren children;
    return children;
}

// A child this cannot wait for (no wake-up signal, no thread) is left running unreaped.
void BackgroundChildren::adopt(std::unique_ptr<ChildProcess> child) {
    MutexLock lock(mutex_);
    if (stopping_) return;
    if (!wake_) {
        auto wake = WakeSignal::create();
        if (!wake) return;
        wake_ = std::make_unique<WakeSignal>(std::move(*wake));
    }
    stopReading(*child->impl_);
    children_.push_back(std::move(child));
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return;  // the next adoption tries again
        }
    }
    wake_->raise();
}

void BackgroundChildren::run() {
    MutexLock lock(mutex_);
    // Set before this thread started and kept until it is joined.
    WakeSignal& wake = *wake_;
    while (!stopping_) {
        // Only this thread removes children, so the pointers stay valid while the lock is released.
        std::vector<ChildProcess::Impl*> watched;
        for (std::size_t i = 0; i < children_.size() && i < kMaxWatchedChildren; ++i)
            watched.push_back(children_[i]->impl_.get());
        lock.unlock();
        auto woken = waitForAnyChild(watched, wake);
        lock.lock();
        if (!woken) return;  // the system cannot wait: the children are left as they are
        // Everything that raises the signal changes state under this lock first, so nothing is lost.
        wake.clear();
        std::size_t before = children_.size();
        std::erase_if(children_, [](const auto& child) { return reapIfEnded(*child->impl_); });
        if (children_.size() != before) reaped_.notify_all();
    }
}

bool BackgroundChildren::waitUntilEmpty(const Context& context) {
    Context::Subscription woken = context.onDone([this] {
        MutexLock lock(mutex_);
        reaped_.notify_all();
    });
    MutexLock lock(mutex_);
    for (;;) {
        if (children_.empty()) return true;
        if (context.done()) return false;
        if (auto deadline = context.deadline()) reaped_.wait_until(lock, *deadline);
        else reaped_.wait(lock);
    }
}

std::vector<std::unique_ptr<ChildProcess>> BackgroundChildren::stop() {
    std::thread waiter;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        if (wake_) wake_->raise();
        waiter = std::move(thread_);
    }
    if (waiter.joinable()) waiter.join();
    MutexLock lock(mutex_);
    reaped_.notify_all();
    return std::exchange(children_, {});
}

}  // namespace tamrik::platform
