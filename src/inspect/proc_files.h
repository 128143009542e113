#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Readers of the Linux text files that describe the computer (/proc, /etc/os-release).
namespace tamrik::proc {

struct Memory {
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;
};
Memory parseMeminfo(std::string_view text);

struct Mount {
    std::string device;
    std::string mountPoint;
    std::string fileSystem;
};
// Lines of /proc/self/mounts, with the octal escapes of names (\040 for a blank) decoded.
std::vector<Mount> parseMounts(std::string_view text);

std::string parseOsPrettyName(std::string_view osRelease);
std::string parseCpuModel(std::string_view cpuinfo);

}  // namespace tamrik::proc
