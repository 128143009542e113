#include "localai/model_processes.h"

namespace tamrik {

void ModelProcesses::add(const std::string& root, ModelProcess process) {
    std::lock_guard lock(mutex_);
    processes_[root] = std::move(process);
}

void ModelProcesses::stopAll() {
    std::map<std::string, ModelProcess> running;
    {
        std::lock_guard lock(mutex_);
        running.swap(processes_);
    }
    for (auto& [root, process] : running)
        if (process.stop) process.stop();
}

ModelProcesses& modelProcesses() {
    static ModelProcesses table;
    return table;
}

void stopAllModels() { modelProcesses().stopAll(); }

}  // namespace tamrik
