#include "platform/file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "core/utf8.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {

// 0 when locked; otherwise the errno, EAGAIN meaning held elsewhere.
int lockWholeFile(int fd, FileLock::Wait wait) {
    const bool block = wait == FileLock::Wait::UntilFree;
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;  // start 0, length 0: the whole file
    int result;
    do result = ::fcntl(fd, block ? F_OFD_SETLKW : F_OFD_SETLK, &range);
    while (result != 0 && errno == EINTR);
    if (result == 0) return 0;
    if (errno == EACCES || errno == EAGAIN) return EAGAIN;
    if (errno != EINVAL) return errno;
    // A kernel without open-file-description locks: flock is also held by the open description.
    do result = ::flock(fd, LOCK_EX | (block ? 0 : LOCK_NB));
    while (result != 0 && errno == EINTR);
    if (result == 0) return 0;
    return errno == EWOULDBLOCK ? EAGAIN : errno;
}

}  // namespace

Expected<std::optional<FileLock>> FileLock::take(const BeneathDirectory& folder, const std::string& name, Wait wait) {
    const std::filesystem::path path = folder.path_ / utf8ToPath(name);
    // Non-blocking open, so that a FIFO put in its place cannot hang the caller; checked below.
    UniqueFd fd(::openat(static_cast<int>(folder.handles_.back()), name.c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd) return failSystem("open", path);
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) return failSystem("stat", path);
    if (!S_ISREG(info.st_mode)) return failSystem("open", path, EINVAL);
    if (int code = lockWholeFile(fd.get(), wait)) {
        if (code == EAGAIN) return std::nullopt;
        return failSystem("lock", path, code);
    }
    return std::optional<FileLock>(FileLock(fd.release()));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

// Closing the only descriptor of the open description releases its lock.
FileLock::~FileLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace tamrik::platform
