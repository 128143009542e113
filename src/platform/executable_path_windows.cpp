#include "platform/executable_path.h"

#include <windows.h>

#include <string>

#include "platform/system_error.h"

namespace tamrik::platform {

Expected<std::filesystem::path> executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return failSystem("GetModuleFileNameW");
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace tamrik::platform
