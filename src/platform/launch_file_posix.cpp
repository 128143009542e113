#include "platform/launch_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"
#include "platform/system_error.h"

namespace tamrik::platform {

Expected<std::filesystem::path> writeLaunchFile(const std::string& address) {
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) temporary = "/tmp";
    // mkdtemp makes a folder that was not there before, with mode 0700.
    std::string pattern = (temporary / "tamrik-launch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return failSystem("mkdtemp " + pattern);
    return fillLaunchFolder(std::filesystem::path(pattern), address);
}

}  // namespace tamrik::platform
