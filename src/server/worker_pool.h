#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tamrik {

// Threads for work that may block (request handlers may wait up to a minute): grows on demand up
// to `maxThreads`, queues beyond that, and lets threads above `warmThreads` end after `idleTimeout`
// without work. Every thread it starts is joined, by `submit` once it has ended or by `stop`.
// `submit` may be called from any number of threads at once; `stop` from one thread, once the
// callers have stopped submitting.
class WorkerPool {
public:
    WorkerPool(std::size_t maxThreads, std::size_t warmThreads, std::chrono::milliseconds idleTimeout);
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `task` on a pool thread. False when the pool is stopping or has no thread and cannot start
    // one; the task is then not run. A task must not throw.
    bool submit(std::function<void()> task);

    // Runs the tasks already queued, then joins every thread.
    void stop();

private:
    void work();
    void joinEnded();

    const std::size_t maxThreads_;
    const std::size_t warmThreads_;
    const std::chrono::milliseconds idleTimeout_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread> ended_;  // threads that left `work` and wait to be joined
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace tamrik
