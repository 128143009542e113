/*
 * Implements cancellation that spreads from a context to those derived from it, along with
 * deadlines, interruptible sleep and callbacks. Each child's State is linked into its parent's by
 * a weak pointer, and cancelTree follows these links downwards. Deadlines have no timer behind
 * them: one that passes shows when ended() is asked or a sleep ends, but it runs no callbacks.
 */
#include "core/context.h"

#include <algorithm>
#include <condition_variable>
#include <utility>
#include <vector>

#include "core/mutex.h"

namespace tamrik {

// The callback's own lock is held while it runs, so that unsubscribing waits for a running callback.
struct Context::Subscription::Registration {
    Mutex running;
    std::function<void()> callback;  // set before the registration is shared
    bool finished GUARDED_BY(running) = false;

    // The flag is set before the callback is called, so it runs at most once, and not at all after
    // a reset.
    void run() {
        MutexLock lock(running);
        if (std::exchange(finished, true)) return;
        callback();
    }
};

struct Context::State {
    Mutex mutex;
    std::condition_variable_any changed;
    bool cancelled GUARDED_BY(mutex) = false;
    std::optional<Clock::time_point> deadline;  // set before the state is shared
    std::vector<std::weak_ptr<State>> children GUARDED_BY(mutex);
    std::vector<std::shared_ptr<Subscription::Registration>> callbacks GUARDED_BY(mutex);

    // Both lists are moved out under the lock and worked through without it, because a callback
    // may ask this context whether it is done, which takes the same mutex. A second cancel returns
    // at the flag.
    void cancelTree() {
        std::vector<std::weak_ptr<State>> toCancel;
        std::vector<std::shared_ptr<Subscription::Registration>> toRun;
        {
            MutexLock lock(mutex);
            if (cancelled) return;
            cancelled = true;
            toCancel.swap(children);
            toRun.swap(callbacks);
        }
        changed.notify_all();
        for (auto& registration : toRun) registration->run();
        for (auto& weak : toCancel) {
            // A child nobody holds any more has expired and is skipped.
            if (auto child = weak.lock()) child->cancelTree();
        }
    }
};

Context::Subscription::Subscription(std::weak_ptr<void> owner, std::shared_ptr<Registration> registration)
    : owner_(std::move(owner)), registration_(std::move(registration)) {}

// The old registration is reset first, so its callback has finished or can no longer run before
// the new one takes its place.
Context::Subscription& Context::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        owner_ = std::move(other.owner_);
        registration_ = std::move(other.registration_);
    }
    return *this;
}

Context::Subscription::~Subscription() { reset(); }

// Once this returns, the callback is not running and will not start. The state's mutex is released
// before `running` is taken: a running callback may itself need that mutex.
void Context::Subscription::reset() {
    if (!registration_) return;
    if (auto state = std::static_pointer_cast<State>(owner_.lock())) {
        MutexLock lock(state->mutex);
        std::erase(state->callbacks, registration_);
    }
    {
        // Needed even after the erase, since cancelTree may already have moved the registration
        // into its own list; the flag then stops it there.
        MutexLock lock(registration_->running);
        registration_->finished = true;
    }
    registration_.reset();
    owner_.reset();
}

Context::Context(std::shared_ptr<State> state) : state_(std::move(state)) {}

Context Context::background() { return Context(std::make_shared<State>()); }

Context Context::derive(std::optional<Clock::time_point> deadline) const {
    auto child = std::make_shared<State>();
    child->deadline = state_->deadline;
    // The earlier deadline wins: with 5 seconds left on the parent, a time-out of 9 seconds still
    // ends after 5.
    if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
    bool parentCancelled;
    {
        // Checking and linking under one lock leaves no gap in which a cancel could miss the new
        // child.
        MutexLock lock(state_->mutex);
        parentCancelled = state_->cancelled;
        if (!parentCancelled) {
            // Clears out expired children, so a long-lived parent does not gather dead links.
            std::erase_if(state_->children, [](const auto& weak) { return weak.expired(); });
            state_->children.push_back(child);
        }
    }
    if (parentCancelled) {
        MutexLock lock(child->mutex);
        child->cancelled = true;
    }
    return Context(child);
}

Context Context::withTimeout(Clock::duration timeout) const { return derive(Clock::now() + timeout); }

Context Context::withCancel() const { return derive(std::nullopt); }

void Context::cancel() const { state_->cancelTree(); }

bool Context::done() const { return ended() != ContextEnd::Running; }

std::optional<Context::Clock::time_point> Context::deadline() const { return state_->deadline; }

// True means the full time passed and the context still runs. With a deadline 2 seconds away, a
// sleep of 5 wakes after 2 and returns false.
bool Context::sleepFor(Clock::duration duration) const {
    auto until = Clock::now() + duration;
    if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
    {
        MutexLock lock(state_->mutex);
        // Waking without a time-out may be spurious, so the flag is checked again before waiting
        // on.
        while (!state_->cancelled && state_->changed.wait_until(lock, until) == std::cv_status::no_timeout) {
        }
    }
    return !done();
}

Context::Subscription Context::onDone(std::function<void()> callback) const {
    auto registration = std::make_shared<Subscription::Registration>();
    registration->callback = std::move(callback);
    {
        MutexLock lock(state_->mutex);
        if (!state_->cancelled) {
            state_->callbacks.push_back(registration);
            return Subscription(state_, registration);
        }
    }
    // Already cancelled: the callback runs here, on the caller's thread and outside the lock,
    // before onDone returns.
    registration->run();
    return Subscription(state_, registration);
}

ContextEnd Context::ended() const {
    {
        MutexLock lock(state_->mutex);
        // Checked before the deadline, so a context that is both cancelled and past its deadline
        // reports Cancelled.
        if (state_->cancelled) return ContextEnd::Cancelled;
    }
    if (state_->deadline && Clock::now() >= *state_->deadline) return ContextEnd::DeadlineExceeded;
    return ContextEnd::Running;
}

namespace {

std::string endText(ContextEnd end) {
    switch (end) {
    case ContextEnd::Cancelled: return "context canceled";
    case ContextEnd::DeadlineExceeded: return "context deadline exceeded";
    case ContextEnd::Running: break;
    }
    return {};
}

}  // namespace

std::string Context::reason() const { return endText(ended()); }

// With "bind" and a passed deadline the text is "bind: context deadline exceeded" and the kind
// TimedOut.
Error Context::failure(const std::string& what) const {
    const ContextEnd end = ended();
    std::string text = endText(end);
    if (!what.empty()) text = what + ": " + text;
    return Error{std::move(text), 0, end == ContextEnd::DeadlineExceeded ? ErrorKind::TimedOut : ErrorKind::Cancelled};
}

}  // namespace tamrik
