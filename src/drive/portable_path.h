#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/beneath_directory.h"

namespace tamrik {

inline constexpr Message kBadPortablePath{ErrorKind::InvalidInput, "error.drive.bad_path", "无效的便携路径"};

using PathElements = std::vector<std::string>;

// Joins `elements` below the root, refusing anything that could lead outside it: odd elements,
// a link on the way, a file where a directory is needed. Creates nothing; used for reads too.
Expected<std::filesystem::path> writablePath(const std::filesystem::path& root, const PathElements& elements);

// Opens the folder `elements` below the root for writing into it, creating what is missing: the
// same refusals as writablePath, checked on the handles that the writes then go through, so that a
// link swapped in after the check cannot move them off the drive. The writes ask `fault` first
// (file_faults.h), which must outlive the folder.
Expected<platform::BeneathDirectory> writableFolder(const std::filesystem::path& root, const PathElements& elements,
                                                    const platform::FileFault* fault = nullptr);

// Splits a `/`-separated relative path into elements.
PathElements splitPortablePath(const std::string& relative);

// A file of the drive's runtime folder, which may also live under app/runtime.
Expected<std::filesystem::path> runtimeResourcePath(const std::filesystem::path& root, const std::string& relative);

}  // namespace tamrik
