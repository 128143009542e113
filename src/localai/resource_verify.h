#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"
#include "platform/held_files.h"

namespace tamrik {

// The absolute path of the drive file `relative` (a runtime file may also live under app/runtime)
// once the SHA-256 of the very file opened equals `expected`, 64 lower-case hexadecimal digits.
// The file is streamed, never loaded whole. With `held`, the verified file stays open in it.
Expected<std::filesystem::path> verifyResource(const std::filesystem::path& root, const std::string& relative,
                                               const std::string& expected, platform::HeldFiles* held = nullptr);

}  // namespace tamrik
