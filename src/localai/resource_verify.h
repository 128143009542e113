#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"

namespace tamrik {

// The absolute path of the drive file `relative` (a runtime file may also live under app/runtime)
// once the SHA-256 of the very file opened equals `expected`, 64 lower-case hexadecimal digits.
// The file is streamed, never loaded whole.
Expected<std::filesystem::path> verifyResource(const std::filesystem::path& root, const std::string& relative,
                                               const std::string& expected);

}  // namespace tamrik
