#pragma once

#include <filesystem>
#include <vector>

#include "core/error.h"

namespace tamrik::platform {

struct RunningProcess {
    int id = 0;
    std::filesystem::path executable;        // empty when this user may not read it
    std::filesystem::path parentExecutable;  // empty when the parent has ended or may not be read
};

// The processes of this computer that this user can see.
std::vector<RunningProcess> runningProcesses();

// True while the process with this id runs; one that has ended but was not yet reaped has ended.
bool processRunning(int id);

// Ends the process with this id at once.
Expected<void> endProcess(int id);

}  // namespace tamrik::platform
