#include "platform/file_faults.h"

#include "core/mutex.h"

namespace tamrik::platform {
namespace {

Mutex faultLock;
FileFault installed GUARDED_BY(faultLock);

}  // namespace

void setFileFault(FileFault fault) {
    MutexLock lock(faultLock);
    installed = std::move(fault);
}

int fileFault(FileStep step, const std::filesystem::path& path) {
    MutexLock lock(faultLock);
    return installed ? installed(step, path) : 0;
}

}  // namespace tamrik::platform
