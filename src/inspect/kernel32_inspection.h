#pragma once

#include <cstdint>
#include <string>

#include "inspect/platform_info.h"

namespace tamrik {

// The six kernel32 functions the Windows inspection calls, behind an interface so that the
// algorithm runs the same against the real DLL and against a test stand-in.
class Kernel32 {
public:
    struct MemoryStatus {
        std::uint64_t totalPhys = 0;
        std::uint64_t availPhys = 0;
    };
    struct FreeSpace {
        std::uint64_t availableToCaller = 0;
        std::uint64_t total = 0;
        std::uint64_t totalFree = 0;
    };

    virtual ~Kernel32() = default;
    // GlobalMemoryStatusEx; a failed call leaves both figures 0.
    virtual MemoryStatus globalMemoryStatus() = 0;
    virtual std::uint32_t logicalDrives() = 0;
    virtual std::uint32_t driveType(const std::u16string& root) = 0;
    // GetDiskFreeSpaceExW; returns the call's result.
    virtual bool diskFreeSpace(const std::u16string& root, FreeSpace& space) = 0;
    // GetVolumeInformationW with two buffers of `capacity` units each.
    virtual void volumeInformation(const std::u16string& root, char16_t* label, char16_t* fileSystem,
                                   std::uint32_t capacity) = 0;
    // GetSystemDirectoryW; returns the length it reports.
    virtual std::uint32_t systemDirectory(char16_t* buffer, std::uint32_t size) = 0;
};

PlatformInfo windowsPlatformInfo(Kernel32& kernel32);
std::string windowsSystemDir(Kernel32& kernel32);

}  // namespace tamrik
