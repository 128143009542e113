#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "platform/process.h"

namespace tamrik {

// A model server this process started from a drive, and the thread that waits for its end. When
// the server ends, or the wait is given up, that thread closes the log, runs `onEnd` (told whether
// the server ended) and then marks the process done.
class ModelProcess {
public:
    // Takes over the started child; when no thread can wait for it, ends it and fails.
    static Expected<std::unique_ptr<ModelProcess>> watch(std::unique_ptr<platform::ChildProcess> child,
                                                         platform::OutputFile log, std::function<void(bool ended)> onEnd);
    // Stops waiting and joins the thread; a child still running is left to the process-wide reaper.
    ~ModelProcess();
    ModelProcess(const ModelProcess&) = delete;
    ModelProcess& operator=(const ModelProcess&) = delete;

    int id() const { return child_->id(); }
    Expected<void> kill() { return child_->kill(); }
    bool done() const;
    // True once done, at the latest after `limit`.
    bool waitDone(std::chrono::milliseconds limit) const;

private:
    explicit ModelProcess(std::unique_ptr<platform::ChildProcess> child) : child_(std::move(child)) {}
    void run(platform::OutputFile log, const std::function<void(bool ended)>& onEnd);

    std::unique_ptr<platform::ChildProcess> child_;
    Context watching_ = Context::background().withCancel();
    mutable Mutex mutex_;
    mutable std::condition_variable_any doneChanged_;
    bool done_ GUARDED_BY(mutex_) = false;
    std::thread watcher_;
};

}  // namespace tamrik
