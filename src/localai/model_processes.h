#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tamrik {

// A model server this process started from a drive, keyed by that drive's root.
struct ModelProcess {
    std::string address;
    std::function<void()> stop;
};

class ModelProcesses {
public:
    void add(const std::string& root, ModelProcess process);
    // Stops every process in the table and empties it.
    void stopAll();

private:
    std::mutex mutex_;
    std::map<std::string, ModelProcess> processes_;
};

ModelProcesses& modelProcesses();

// Every way out of the program calls this, so no model server outlives the process that started it.
void stopAllModels();

}  // namespace tamrik
