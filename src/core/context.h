#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace tamrik {

// How a context ended. Code that must tell a stop (the user's, or the program's end) from a
// time-out decides on this, never on the words of `reason()`.
enum class ContextEnd {
    Running,
    Cancelled,
    DeadlineExceeded,
};

// Cancellation context: a cancel flag and an optional deadline, shared by everything a request
// starts. A derived context ends when its parent ends; cancelling it leaves the parent running.
// Every member may be called from any thread.
class Context {
public:
    using Clock = std::chrono::steady_clock;

    // Keeps an `onDone` callback registered; destroying it unregisters the callback and, when the
    // callback is running on another thread, waits until it has returned.
    class Subscription {
    public:
        struct Registration;
        Subscription() = default;
        Subscription(std::weak_ptr<void> owner, std::shared_ptr<Registration> registration);
        Subscription(Subscription&& other) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();

    private:
        void reset();
        std::weak_ptr<void> owner_;
        std::shared_ptr<Registration> registration_;
    };

    static Context background();

    Context withTimeout(Clock::duration timeout) const;
    Context withCancel() const;

    void cancel() const;
    bool done() const;
    std::optional<Clock::time_point> deadline() const;

    // Sleeps for `duration` or until the context ends; returns false when it ended.
    bool sleepFor(Clock::duration duration) const;

    // How the context ended; a cancellation counts even when the deadline has passed too.
    ContextEnd ended() const;
    // Why the context ended, as text for a message: "context canceled" or "context deadline
    // exceeded"; empty while running.
    std::string reason() const;
    // The failure of work this context cut short: kind `Cancelled` or `TimedOut`, with the reason
    // after `what` ("what: reason"). Only for a context that has ended.
    Error failure(const std::string& what = {}) const;

    // Runs `callback` once when the context (or a parent) is cancelled, on the cancelling thread, or
    // at once on this thread when it already is. The deadline does not call it: a waiter wakes at the
    // deadline by its own time-out. The callback must not destroy its own subscription.
    [[nodiscard]] Subscription onDone(std::function<void()> callback) const;

private:
    struct State;
    explicit Context(std::shared_ptr<State> state);
    Context derive(std::optional<Clock::time_point> deadline) const;

    std::shared_ptr<State> state_;
};

}  // namespace tamrik
