#include "platform/file_lock.h"

#include <windows.h>

#include <utility>

#include "core/utf8.h"
#include "platform/file_system.h"
#include "platform/unique_handle.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {

// The first byte stands for the file: a range lock is all Windows has, and a lock past the end of
// a file is allowed.
constexpr DWORD kLockedBytes = 1;

}  // namespace

Expected<std::optional<FileLock>> FileLock::take(const BeneathDirectory& folder, const std::string& name, Wait wait) {
    const std::filesystem::path path = folder.path_ / utf8ToPath(name);
    // The folders above stay open without delete sharing, so the path still names this folder; a
    // reparse point is opened as itself and refused.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return failSystem("open", path);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) return failSystem("stat", path);
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return failSystem("open", path, ERROR_CANT_ACCESS_FILE);
    OVERLAPPED at{};  // offset 0; the handle is synchronous, so the call returns once it is decided
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait == Wait::NotAtAll ? LOCKFILE_FAIL_IMMEDIATELY : 0);
    if (!LockFileEx(file.get(), flags, 0, kLockedBytes, 0, &at)) {
        DWORD code = GetLastError();
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::nullopt;
        return failSystem("lock", path, code);
    }
    return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(file.release())));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}

// Unlocked first: the system drops the locks of a closed handle too, but not necessarily at once.
FileLock::~FileLock() {
    if (!handle_) return;
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED at{};
    UnlockFileEx(file, 0, kLockedBytes, 0, &at);
    CloseHandle(file);
}

}  // namespace tamrik::platform
