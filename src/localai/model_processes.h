#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "platform/process.h"

namespace tamrik {

// A model server this process started from a drive, and the thread that waits for its end. When
// the server ends, that thread closes the log, removes this start's key and address from the
// running-server maps (only if they are still this start's) and then marks the process done.
class ModelProcess {
public:
    // Takes over the started child; when no thread can wait for it, ends it and fails.
    static Expected<std::unique_ptr<ModelProcess>> watch(std::unique_ptr<platform::ChildProcess> child,
                                                         platform::OutputFile log, std::string key, std::string url);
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
    void run(platform::OutputFile log, const std::string& key, const std::string& url);

    std::unique_ptr<platform::ChildProcess> child_;
    Context watching_ = Context::background().withCancel();
    mutable Mutex mutex_;
    mutable std::condition_variable_any doneChanged_;
    bool done_ GUARDED_BY(mutex_) = false;
    std::thread watcher_;
};

// The model servers this process started, at most one per portable root. The lock serialises
// every start, stop and stop-all, for all roots.
struct ModelProcesses {
    Mutex lock;
    std::map<std::string, std::unique_ptr<ModelProcess>> entries GUARDED_BY(lock);
};

ModelProcesses& modelProcesses();

// Every way out of the program calls this, so no model server outlives the process that started it:
// each is ended and given up to 3 seconds, and the table is emptied either way.
void stopAllModels();

}  // namespace tamrik
