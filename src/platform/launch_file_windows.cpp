#include "platform/launch_file.h"

#include <windows.h>

#include "core/hex.h"
#include "core/utf8.h"
#include "platform/file_system.h"
#include "platform/random.h"
#include "platform/system_error.h"

namespace tamrik::platform {

// The user's own temporary folder is kept from other accounts by its permissions, which a new
// folder inside it inherits.
Expected<std::filesystem::path> writeLaunchFile(const std::string& address) {
    wchar_t buffer[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return failSystem("GetTempPathW");
    auto unique = randomBytes(8);
    if (!unique) return passOn(unique);
    std::filesystem::path folder = std::filesystem::path(std::wstring(buffer, length)) / ("tamrik-launch-" + toHex(*unique));
    // Fails when something is already there: only a folder made here is used.
    if (!CreateDirectoryW(folder.c_str(), nullptr)) return failSystem("mkdir", folder);
    return fillLaunchFolder(folder, address);
}

}  // namespace tamrik::platform
