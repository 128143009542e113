#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tamrik::platform {

// The absolute path of what `path` names, with every symbolic link resolved and, on Windows,
// every junction too: the name the system itself gives the file or folder it opens.
Expected<std::filesystem::path> finalPath(const std::filesystem::path& path);

// The usual form of a path Windows reports in its long form: `\\?\C:\x` becomes `C:\x` and
// `\\?\UNC\server\share\x` becomes `\\server\share\x`; any other text stays as it is.
std::string withoutLongPathPrefix(std::string_view path);

}  // namespace tamrik::platform
