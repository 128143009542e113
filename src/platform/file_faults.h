#pragma once

#include <filesystem>
#include <functional>

namespace tamrik::platform {

// A test seam for the writes of the data store: a drive made with a fault hands it to the
// platform code that writes its files, which asks it before each step; a non-zero answer is taken
// as the system's error code of that step (an errno on Linux, a Windows error code on Windows), so
// that a full drive, an I/O error or a failed rename or flush can be had on both builds. Writers of
// one drive may ask at the same time, so a fault guards whatever state it keeps. No drive outside
// tests has one.
enum class FileStep { Create, Write, Sync, Rename };
using FileFault = std::function<int(FileStep step, const std::filesystem::path& path)>;

// The answer of `fault` for this step, or 0 without a fault (a null pointer or an empty function).
inline int injectedFault(const FileFault* fault, FileStep step, const std::filesystem::path& path) {
    return fault && *fault ? (*fault)(step, path) : 0;
}

}  // namespace tamrik::platform
