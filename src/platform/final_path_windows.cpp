#include "platform/final_path.h"

#include <windows.h>

#include <memory>
#include <string>

#include "core/utf8.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace

// std::filesystem::canonical of this toolchain leaves reparse points as they are; the name of
// an opened handle has them all resolved.
Expected<std::filesystem::path> finalPath(const std::filesystem::path& path) {
    HANDLE opened = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return failSystem("resolve", path);
    OwnedHandle handle(opened);
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return failSystem("resolve", path);
        if (length < buffer.size()) {  // the length without the terminating NUL
            buffer.resize(length);
            break;
        }
        buffer.resize(length);  // the size needed, with the NUL
    }
    std::u16string wide(buffer.begin(), buffer.end());
    return utf8ToPath(withoutLongPathPrefix(utf16ToUtf8(wide)));
}

}  // namespace tamrik::platform
