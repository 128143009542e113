#include "platform/windows_error.h"

#include <windows.h>

#include "core/utf8.h"

namespace tamrik::platform {

std::string windowsErrorText(std::uint32_t code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text) {
        message = utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
            message.pop_back();
    }
    LocalFree(text);
    return message.empty() ? "Windows error " + std::to_string(code) : message;
}

}  // namespace tamrik::platform
