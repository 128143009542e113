#pragma once

#include <filesystem>
#include <string_view>

#include "platform/file_faults.h"
#include "platform/file_system.h"

namespace tamrik::platform {

// createFileExclusively, asking `fault` before each step.
std::expected<Created, CreateFailure> createNewFile(const std::filesystem::path& path, std::string_view bytes,
                                                    const FileFault* fault);

}  // namespace tamrik::platform
