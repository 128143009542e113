#pragma once

#include <filesystem>
#include <functional>

namespace tamrik::platform {

// A test seam for the writes of the data store: before each step the platform code asks the
// installed fault, and a non-zero answer is taken as the system's error code of that step (an
// errno on Linux, a Windows error code on Windows), so that a full drive, an I/O error or a failed
// rename or flush can be had on both builds. Nothing is installed outside tests.
enum class FileStep { Create, Write, Sync, Rename };
using FileFault = std::function<int(FileStep step, const std::filesystem::path& path)>;

// Installs `fault` for the whole process (an empty function removes it).
void setFileFault(FileFault fault);
// The installed fault's answer for this step, or 0.
int fileFault(FileStep step, const std::filesystem::path& path);

}  // namespace tamrik::platform
