#include "platform/system_directory.h"

#include <windows.h>

#include <string>

#include "platform/system_error.h"

namespace tamrik::platform {

Expected<std::filesystem::path> systemDirectory() {
    std::wstring buffer(32768, L'\0');  // the longest path Windows has
    UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length == 0) return failSystem("GetSystemDirectoryW");
    if (length >= buffer.size()) return failOperation("GetSystemDirectoryW", "the path does not fit");
    buffer.resize(length);
    return std::filesystem::path(buffer);
}

}  // namespace tamrik::platform
