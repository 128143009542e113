#include "platform/elevation.h"

#include <windows.h>
#include <shellapi.h>

#include "core/utf8.h"

namespace tamrik::platform {

int shellExecuteRunAs(const std::filesystem::path& program, const std::string& parameters) {
    std::filesystem::path wideParameters = utf8ToPath(parameters);
    HINSTANCE result = ShellExecuteW(nullptr, L"runas", program.c_str(), wideParameters.c_str(), nullptr, SW_SHOWNORMAL);
    return static_cast<int>(reinterpret_cast<INT_PTR>(result));
}

}  // namespace tamrik::platform
