#include "core/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tamrik {

struct Context::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    std::optional<Clock::time_point> deadline;
    std::vector<std::weak_ptr<State>> children;

    void cancelTree() {
        std::vector<std::weak_ptr<State>> toCancel;
        {
            std::lock_guard lock(mutex);
            if (cancelled) return;
            cancelled = true;
            toCancel.swap(children);
        }
        changed.notify_all();
        for (auto& weak : toCancel) {
            if (auto child = weak.lock()) child->cancelTree();
        }
    }
};

Context::Context(std::shared_ptr<State> state) : state_(std::move(state)) {}

Context Context::background() { return Context(std::make_shared<State>()); }

Context Context::derive(std::optional<Clock::time_point> deadline) const {
    auto child = std::make_shared<State>();
    child->deadline = state_->deadline;
    if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
    bool parentCancelled;
    {
        std::lock_guard lock(state_->mutex);
        parentCancelled = state_->cancelled;
        if (!parentCancelled) {
            std::erase_if(state_->children, [](const auto& weak) { return weak.expired(); });
            state_->children.push_back(child);
        }
    }
    if (parentCancelled) child->cancelled = true;
    return Context(child);
}

Context Context::withTimeout(Clock::duration timeout) const { return derive(Clock::now() + timeout); }

Context Context::withCancel() const { return derive(std::nullopt); }

void Context::cancel() const { state_->cancelTree(); }

bool Context::done() const { return !reason().empty(); }

std::optional<Context::Clock::time_point> Context::deadline() const { return state_->deadline; }

bool Context::sleepFor(Clock::duration duration) const {
    auto until = Clock::now() + duration;
    if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_until(lock, until, [&] { return state_->cancelled; });
    lock.unlock();
    return !done();
}

std::string Context::reason() const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return "context canceled";
    }
    if (state_->deadline && Clock::now() >= *state_->deadline) return "context deadline exceeded";
    return {};
}

}  // namespace tamrik
