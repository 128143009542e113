#pragma once

// What the portable part of the process layer needs from each platform's part.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "platform/process.h"
#ifdef _WIN32
#include "platform/unique_handle.h"
#else
#include "platform/unique_fd.h"
#endif

namespace tamrik::platform {

// Wakes a thread blocked in one of this layer's waits: an eventfd on Linux, a manual-reset event
// on Windows. `raise` may be called from any thread; `clear` only by the waiting one.
class WakeSignal {
public:
    static Expected<WakeSignal> create();
    void raise();
    void clear();

#ifdef _WIN32
    HANDLE handle() const { return event_.get(); }

private:
    explicit WakeSignal(UniqueHandle event) : event_(std::move(event)) {}
    UniqueHandle event_;
#else
    int fd() const { return fd_.get(); }

private:
    explicit WakeSignal(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
#endif
};

enum class ChildLifetime {
    EndsWithThisProcess,   // ended by the system when this process ends, however it ends
    OutlivesThisProcess,  // the user's own programs
};

// Starts a child; a failed start carries the system's error number in `Error::systemCode`.
Expected<std::unique_ptr<ChildProcess>> startChild(const ProcessOptions& options, ChildLifetime lifetime);

// How many children one wait of the reaper covers.
extern const std::size_t kMaxWatchedChildren;

// Blocks until `wake` is raised or one of `children` (at most kMaxWatchedChildren) has ended.
Expected<void> waitForAnyChild(const std::vector<ChildProcess::Impl*>& children, const WakeSignal& wake);
// Collects the child's exit status if it has ended, without blocking; true once it has.
bool reapIfEnded(ChildProcess::Impl& child);
// Closes this side of the output pipes: nobody is going to read them.
void stopReading(ChildProcess::Impl& child);

// The time left until the context's deadline, rounded up to whole milliseconds; nullopt without one.
std::optional<std::chrono::milliseconds> timeUntilDeadline(const Context& context);

}  // namespace tamrik::platform
