/*
 * Resolves the path through std::filesystem::canonical, which needs every part of it to exist; a
 * missing file gives an error naming the path.
 */
#include "platform/final_path.h"

#include "core/utf8.h"

namespace tamrik::platform {

Expected<std::filesystem::path> finalPath(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(Error{pathToUtf8(path) + ": " + error.message(), error.value()});
    return resolved;
}

}  // namespace tamrik::platform
