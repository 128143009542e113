#pragma once

#include <filesystem>
#include <string_view>

#include "platform/file_faults.h"
#include "platform/file_system.h"

namespace tamrik::platform {

// The rest of createFileExclusively once `fd` was opened with O_EXCL at `path` (or EEXIST was the
// reason it could not be, when `fd` is negative): writes, flushes, closes, asking `fault` first.
std::expected<Created, CreateFailure> finishNewFile(int fd, const std::filesystem::path& path, std::string_view bytes,
                                                    const FileFault* fault);

}  // namespace tamrik::platform
