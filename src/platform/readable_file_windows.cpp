#include "platform/readable_file.h"

#include <windows.h>

#include "core/utf8.h"
#include "platform/file_system.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {

HANDLE toHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

Expected<ReadableFile> ReadableFile::open(const std::filesystem::path& path, Links links) {
    // Sharing reading only: while the handle is open nobody can change, replace or delete the
    // file, which is what holding a verified file until its program starts relies on.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN |
                  (links == Links::Open ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return failSystem("open", path);
    }
    return ReadableFile(reinterpret_cast<std::intptr_t>(file));
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : handle_(std::exchange(other.handle_, reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE))) {}

ReadableFile::~ReadableFile() {
    if (toHandle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(toHandle(handle_));
}

Expected<ReadableFile::Metadata> ReadableFile::metadata() const {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(toHandle(handle_), &info)) return failSystem("GetFileInformationByHandle");
    bool regular = GetFileType(toHandle(handle_)) == FILE_TYPE_DISK &&
                   !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    return Metadata{regular, (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

Expected<std::size_t> ReadableFile::read(char* buffer, std::size_t size) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(toHandle(handle_), buffer, chunk, &n, nullptr)) return failSystem("ReadFile");
    return n;
}

}  // namespace tamrik::platform
