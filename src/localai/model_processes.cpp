#include "localai/model_processes.h"

#include <system_error>
#include <utility>

#include "localai/bundled_server.h"

namespace tamrik {

Expected<std::unique_ptr<ModelProcess>> ModelProcess::watch(std::unique_ptr<platform::ChildProcess> child,
                                                            platform::OutputFile log, std::string key,
                                                            std::string url) {
    std::unique_ptr<ModelProcess> process(new ModelProcess(std::move(child)));
    try {
        process->watcher_ = std::thread(
            [watched = process.get(), log = std::move(log), key = std::move(key), url = std::move(url)]() mutable {
                watched->run(std::move(log), key, url);
            });
    } catch (const std::system_error& error) {
        process->kill();  // nobody would notice its end
        return failOperation("start watching the model", error.what());
    }
    return process;
}

void ModelProcess::run(platform::OutputFile log, const std::string& key, const std::string& url) {
    child_->wait(watching_);
    { platform::OutputFile closing = std::move(log); }
    bundledKeys().compareAndDelete(kBundledKind, key);
    bundledURLs().compareAndDelete(kBundledKind, url);
    MutexLock lock(mutex_);
    done_ = true;
    doneChanged_.notify_all();
}

ModelProcess::~ModelProcess() {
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
    while (!done_ && doneChanged_.wait_until(lock, until) == std::cv_status::no_timeout) {
    }
    return done_;
}

ModelProcesses& modelProcesses() {
    // The reaper is made first so that it outlives the table, whose entries hand it their children.
    platform::BackgroundChildren::instance();
    static ModelProcesses table;
    return table;
}

void stopAllModels() {
    ModelProcesses& table = modelProcesses();
    MutexLock lock(table.lock);
    for (auto& [root, process] : table.entries) {
        if (!process->done()) process->kill();  // a failure shows as the wait running out
        process->waitDone(std::chrono::seconds(3));
    }
    table.entries.clear();
}

}  // namespace tamrik
