/*
 * Runs queued tasks on threads that are started as tasks arrive. submit queues a task and may
 * start a thread in work, which takes tasks in order, sleeps on wake_ when there are none and may
 * leave after a timeout. One mutex guards the queue, the thread handles and the counters, and is
 * released while a task runs. A thread cannot join itself, so a leaving one puts its handle in
 * ended_ for joinEnded.
 */
#include "server/worker_pool.h"

#include <system_error>

namespace tamrik {

WorkerPool::WorkerPool(std::size_t maxThreads, std::size_t warmThreads, std::chrono::milliseconds idleTimeout)
    : maxThreads_(maxThreads > 0 ? maxThreads : 1), warmThreads_(warmThreads), idleTimeout_(idleTimeout) {}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::submit(std::function<void()> task) {
    joinEnded();
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    // The whole queue is compared because a notified thread still counts as idle until it wakes:
    // with one idle thread and one task waiting, a second task gives 2 > 1 and starts a thread.
    if (queue_.size() > idle_ && threads_.size() < maxThreads_) {
        try {
            // The new thread blocks on mutex_ until submit returns, so its handle is in threads_
            // before work can look for it.
            std::thread thread([this] { work(); });
            auto id = thread.get_id();
            threads_.emplace(id, std::move(thread));
        } catch (const std::system_error&) {
            // Out of threads: the ones already running take the task, if there are any.
            if (threads_.empty()) {
                queue_.pop_back();
                return false;
            }
        }
    }
    wake_.notify_one();
    return true;
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            // Destroys what the task captured while the lock is still released.
            task = nullptr;
            lock.lock();
            continue;
        }
        if (stopping_) return;  // stop() joins this thread
        ++idle_;
        auto ready = [this] { return stopping_ || !queue_.empty(); };
        bool woken = true;
        if (threads_.size() <= warmThreads_)
            wake_.wait(lock, ready);
        else
            woken = wake_.wait_for(lock, idleTimeout_, ready);
        --idle_;
        if (!woken) break;
    }
    // Unused for a while above the warm threads: hand this thread's handle to whoever joins next.
    auto self = threads_.find(std::this_thread::get_id());
    ended_.push_back(std::move(self->second));
    threads_.erase(self);
}

void WorkerPool::joinEnded() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        ended.swap(ended_);
    }
    for (auto& thread : ended) thread.join();
}

void WorkerPool::stop() {
    std::map<std::thread::id, std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Joining happens on the swapped-out map without mutex_, which the workers need to finish.
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& [id, thread] : threads) thread.join();
    joinEnded();
}

}  // namespace tamrik
