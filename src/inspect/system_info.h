#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace tamrik {

struct Volume {
    std::string path;
    std::string label;
    std::string fileSystem;
    bool removable = false;
    std::uint64_t sizeBytes = 0;
    std::uint64_t freeBytes = 0;  // available to the calling user, quotas honoured
};

struct SystemInfo {
    std::string os;
    std::string osVersion;
    std::string hardwareModel;
    std::string cpuModel;
    std::string arch;
    int cpuThreads = 0;
    std::uint64_t memoryBytes = 0;
    std::uint64_t availableMemoryBytes = 0;
    std::string portableRoot;
    std::string version;
    std::vector<Volume> volumes;
    std::vector<std::string> notes;
};

Json toJson(const Volume& volume);
Json toJson(const SystemInfo& info);

// A read-only snapshot of this computer; never fails, unreadable facts stay zero or empty.
SystemInfo inspectSystem(const std::filesystem::path& root);

}  // namespace tamrik
