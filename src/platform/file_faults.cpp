#include "platform/file_faults.h"

#include <mutex>

namespace tamrik::platform {
namespace {

std::mutex faultLock;
FileFault installed;

}  // namespace

void setFileFault(FileFault fault) {
    std::lock_guard lock(faultLock);
    installed = std::move(fault);
}

int fileFault(FileStep step, const std::filesystem::path& path) {
    std::lock_guard lock(faultLock);
    return installed ? installed(step, path) : 0;
}

}  // namespace tamrik::platform
