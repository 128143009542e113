/*
 * Watches one child process on a thread of its own and lets other threads ask or wait for its end.
 * The mutex guards only the done flag, which is set after the end callback has returned, so
 * whoever sees it set can rely on the callback's work being finished.
 */
#include "localai/model_processes.h"

#include <system_error>
#include <utility>

namespace tamrik {

Expected<std::unique_ptr<ModelProcess>> ModelProcess::watch(std::unique_ptr<platform::ChildProcess> child,
                                                            platform::OutputFile log,
                                                            std::function<void(bool ended)> onEnd) {
    std::unique_ptr<ModelProcess> process(new ModelProcess(std::move(child)));
    try {
        process->watcher_ = std::thread(
            [watched = process.get(), log = std::move(log), onEnd = std::move(onEnd)]() mutable {
                watched->run(std::move(log), onEnd);
            });
    } catch (const std::system_error& error) {
        // The callback does not run on this path, so the caller has to undo its own preparations.
        process->kill();  // nobody would notice its end
        return failOperation("start watching the model", error.what());
    }
    return process;
}

void ModelProcess::run(platform::OutputFile log, const std::function<void(bool ended)>& onEnd) {
    // Without a value the wait was cancelled, and the child may still be running.
    const bool ended = child_->wait(watching_).has_value();
    { platform::OutputFile closing = std::move(log); }
    // Called without the mutex, so done() and waitDone() do not block behind a slow callback.
    onEnd(ended);
    MutexLock lock(mutex_);
    done_ = true;
    doneChanged_.notify_all();
}

ModelProcess::~ModelProcess() {
    // Cancelling first keeps the join from lasting as long as the server runs; the join must come
    // before child_ is moved away, because the thread uses it.
    watching_.cancel();
    if (watcher_.joinable()) watcher_.join();
    // The wait may have been cut short: the reaper collects the child whenever it ends.
    platform::BackgroundChildren::instance().adopt(std::move(child_));
}

bool ModelProcess::done() const {
    MutexLock lock(mutex_);
    return done_;
}

bool ModelProcess::waitDone(std::chrono::milliseconds limit) const {
    MutexLock lock(mutex_);
    const auto until = std::chrono::steady_clock::now() + limit;
    // Looping absorbs spurious wake-ups: the deadline is fixed once, so they do not extend the
    // wait.
    while (!done_ && doneChanged_.wait_until(lock, until) == std::cv_status::no_timeout) {
    }
    return done_;
}

}  // namespace tamrik
