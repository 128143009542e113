#include "platform/executable_path.h"

#include <system_error>

namespace tamrik::platform {

Expected<std::filesystem::path> executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return failOperation("read /proc/self/exe", error.message());
    return path;
}

}  // namespace tamrik::platform
