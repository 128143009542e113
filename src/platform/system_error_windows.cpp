#include "platform/system_error.h"

#include <windows.h>

#include "core/utf8.h"

namespace tamrik::platform {

int lastSystemError() { return static_cast<int>(GetLastError()); }

std::string systemErrorText(int code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text) {
        message = utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
            message.pop_back();
    }
    LocalFree(text);
    return message.empty() ? "Windows error " + std::to_string(static_cast<DWORD>(code)) : message;
}

bool isDriveFull(int systemCode) { return systemCode == ERROR_DISK_FULL || systemCode == ERROR_HANDLE_DISK_FULL; }

ErrorKind systemErrorKind(int systemCode) {
    if (isDriveFull(systemCode)) return ErrorKind::DriveFull;
    if (systemCode == ERROR_FILE_NOT_FOUND || systemCode == ERROR_PATH_NOT_FOUND) return ErrorKind::NotFound;
    return ErrorKind::IO;
}

}  // namespace tamrik::platform
