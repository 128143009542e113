#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "inspect/system_info.h"

namespace tamrik {

// What the build's own platform tells about this computer.
struct PlatformInfo {
    std::uint64_t memoryBytes = 0;
    std::uint64_t availableMemoryBytes = 0;
    std::vector<Volume> volumes;
    std::vector<std::string> notes;
    std::string osVersion;      // left empty on Windows
    std::string hardwareModel;  // left empty on Windows
    std::string cpuModel;       // left empty on Windows
};

PlatformInfo platformInfo(const std::filesystem::path& root);

// The Windows system directory, or empty where there is none or it cannot be read.
std::string nativeSystemDir();

// Appends a volume, with the note that an NTFS removable drive needs its own cross-platform check.
void addVolume(PlatformInfo& info, Volume volume);

}  // namespace tamrik
