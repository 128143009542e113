#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tamrik {

// Cancellation context: a cancel flag and an optional deadline, shared by everything a request
// starts. A derived context ends when its parent ends; cancelling it leaves the parent running.
class Context {
public:
    using Clock = std::chrono::steady_clock;

    static Context background();

    Context withTimeout(Clock::duration timeout) const;
    Context withCancel() const;

    void cancel() const;
    bool done() const;
    std::optional<Clock::time_point> deadline() const;

    // Sleeps for `duration` or until the context ends; returns false when it ended.
    bool sleepFor(Clock::duration duration) const;

    // Why the context ended: "context canceled" or "context deadline exceeded"; empty while running.
    std::string reason() const;

private:
    struct State;
    explicit Context(std::shared_ptr<State> state);
    Context derive(std::optional<Clock::time_point> deadline) const;

    std::shared_ptr<State> state_;
};

}  // namespace tamrik
