#include "platform/environment.h"

#include <windows.h>

#include "core/utf8.h"

namespace tamrik::platform {

std::vector<std::string> environmentEntries() {
    std::vector<std::string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1)
        entries.push_back(utf16ToUtf8(reinterpret_cast<const char16_t*>(entry)));
    FreeEnvironmentStringsW(block);
    return entries;
}

}  // namespace tamrik::platform
