#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "core/mutex.h"

namespace tamrik {

// Threads for work that may block (request handlers may wait up to a minute). Up to `warmThreads`
// start as soon as there is work for them and stay; beyond those, one more thread starts whenever
// the oldest queued task has waited `startDelay` for a free one, up to `maxThreads`, and ends after
// `idleTimeout` without work. So short tasks share a few threads while slow ones get threads of
// their own. Every thread is joined: by the next `submit` once it has ended, or by `stop`.
// `submit` may be called from any number of threads at once; `stop` from one thread, once the
// callers have stopped submitting.
class WorkerPool {
public:
    using Clock = std::chrono::steady_clock;

    WorkerPool(std::size_t maxThreads, std::size_t warmThreads, std::chrono::milliseconds startDelay,
               std::chrono::milliseconds idleTimeout);
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `task` on a pool thread. False when the pool is stopping or has no thread and cannot start
    // one; the task is then not run. A task must not throw.
    bool submit(std::function<void()> task);

    // Runs the tasks already queued, then joins every thread.
    void stop();

private:
    struct Queued {
        std::function<void()> task;
        Clock::time_point since;
    };

    bool enqueue(std::function<void()> task, std::vector<std::thread>& ended);  // hands over ended threads to join
    bool startWorkerLocked() REQUIRES(mutex_);
    void work();
    void watchQueue();

    const std::size_t maxThreads_;
    const std::size_t warmThreads_;
    const std::chrono::milliseconds startDelay_;
    const std::chrono::milliseconds idleTimeout_;

    Mutex mutex_;
    std::condition_variable_any wake_;       // workers: a task or the stop
    std::condition_variable_any queueGrew_;  // the queue watcher: a first task queued, or the stop
    std::deque<Queued> queue_ GUARDED_BY(mutex_);
    std::map<std::thread::id, std::thread> threads_ GUARDED_BY(mutex_);
    std::vector<std::thread> ended_ GUARDED_BY(mutex_);  // workers that left `work` and wait to be joined
    std::thread watcher_ GUARDED_BY(mutex_);  // starts extra workers for tasks that wait too long
    Clock::time_point lastStart_ GUARDED_BY(mutex_);
    std::size_t idle_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace tamrik
