#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "platform/beneath_directory.h"

namespace tamrik::platform {

// An exclusive lock that other processes honour (an open-file-description lock on Linux,
// LockFileEx on Windows, which FAT drives support too), on a file that exists only to be locked.
// Records are replaced by rename, so the record itself cannot carry the lock. The system drops the
// lock when its holder ends, however it ends; the object drops it when destroyed.
class FileLock {
public:
    enum class Wait { UntilFree, NotAtAll };

    // Opens `name` in `folder` (created empty and owner-only when missing; a link or anything but a
    // plain file is refused) and locks it. With Wait::NotAtAll a lock held elsewhere gives nullopt
    // at once; with Wait::UntilFree the call blocks until the holder lets go, which callers choose
    // only where every holder's work is short or bounded by its own time-outs.
    static Expected<std::optional<FileLock>> take(const BeneathDirectory& folder, const std::string& name, Wait wait);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

}  // namespace tamrik::platform
