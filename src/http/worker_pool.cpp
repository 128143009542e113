#include "http/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace tamrik {

WorkerPool::WorkerPool(std::size_t maxThreads, std::size_t warmThreads, std::chrono::milliseconds startDelay,
                       std::chrono::milliseconds idleTimeout)
    : maxThreads_(std::max<std::size_t>(maxThreads, 1)),
      warmThreads_(std::clamp<std::size_t>(warmThreads, 1, maxThreads_)),
      startDelay_(startDelay),
      idleTimeout_(idleTimeout) {}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::startWorkerLocked() {
    try {
        std::thread thread([this] { work(); });
        auto id = thread.get_id();
        threads_.emplace(id, std::move(thread));
        lastStart_ = Clock::now();
        return true;
    } catch (const std::system_error&) {
        return false;  // out of threads: the running ones take the task
    }
}

bool WorkerPool::submit(std::function<void()> task) {
    std::vector<std::thread> ended;
    bool accepted = enqueue(std::move(task), ended);
    for (auto& thread : ended) thread.join();
    return accepted;
}

bool WorkerPool::enqueue(std::function<void()> task, std::vector<std::thread>& ended) {
    MutexLock lock(mutex_);
    ended.swap(ended_);
    if (stopping_) return false;
    if (!watcher_.joinable()) {
        try {
            watcher_ = std::thread([this] { watchQueue(); });
        } catch (const std::system_error&) {
            // Without it the pool keeps its warm threads only.
        }
    }
    queue_.push_back({std::move(task), Clock::now()});
    if (queue_.size() > idle_ && threads_.size() < warmThreads_ && !startWorkerLocked() && threads_.empty()) {
        queue_.pop_back();
        return false;
    }
    if (idle_ > 0) wake_.notify_one();
    if (queue_.size() == 1) queueGrew_.notify_one();
    return true;
}

void WorkerPool::work() {
    MutexLock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            auto task = std::move(queue_.front().task);
            queue_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            continue;
        }
        if (stopping_) return;  // stop() joins this thread
        ++idle_;
        const auto idleUntil = Clock::now() + idleTimeout_;
        while (!stopping_ && queue_.empty()) {
            if (threads_.size() <= warmThreads_)
                wake_.wait(lock);
            else if (wake_.wait_until(lock, idleUntil) == std::cv_status::timeout)
                break;
        }
        --idle_;
        if (!stopping_ && queue_.empty()) break;
    }
    // Unused for a while above the warm threads: hand this thread's handle to whoever joins next.
    auto self = threads_.find(std::this_thread::get_id());
    ended_.push_back(std::move(self->second));
    threads_.erase(self);
}

// Waits for the oldest queued task to have waited `startDelay` (and as long since the last start),
// then starts one more worker; with nothing queued it waits for the queue to grow.
void WorkerPool::watchQueue() {
    MutexLock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty() || threads_.size() >= maxThreads_) {
            queueGrew_.wait(lock);
            continue;
        }
        auto due = std::max(queue_.front().since, lastStart_) + startDelay_;
        if (Clock::now() < due) {
            queueGrew_.wait_until(lock, due);
            continue;
        }
        if (!startWorkerLocked()) queueGrew_.wait(lock);  // try again when more work comes
    }
}

void WorkerPool::stop() {
    std::map<std::thread::id, std::thread> threads;
    std::thread watcher;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
        watcher.swap(watcher_);
    }
    wake_.notify_all();
    queueGrew_.notify_all();
    if (watcher.joinable()) watcher.join();
    for (auto& [id, thread] : threads) thread.join();
    std::vector<std::thread> ended;
    {
        MutexLock lock(mutex_);
        ended.swap(ended_);
    }
    for (auto& thread : ended) thread.join();
}

}  // namespace tamrik
