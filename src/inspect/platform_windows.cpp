// The Windows gatherer: kernel32 is loaded by name at first use, and a function it lacks
// behaves like a failed call.
#include <windows.h>

#include "inspect/kernel32_inspection.h"

namespace tamrik {
namespace {

class RealKernel32 final : public Kernel32 {
public:
    RealKernel32() {
        HMODULE module = LoadLibraryW(L"kernel32.dll");
        if (!module) return;
        load(module, "GlobalMemoryStatusEx", globalMemoryStatusEx_);
        load(module, "GetLogicalDrives", getLogicalDrives_);
        load(module, "GetDriveTypeW", getDriveTypeW_);
        load(module, "GetDiskFreeSpaceExW", getDiskFreeSpaceExW_);
        load(module, "GetVolumeInformationW", getVolumeInformationW_);
        load(module, "GetSystemDirectoryW", getSystemDirectoryW_);
    }

    MemoryStatus globalMemoryStatus() override {
        MEMORYSTATUSEX status = {};
        status.dwLength = 64;
        if (globalMemoryStatusEx_) globalMemoryStatusEx_(&status);
        return {status.ullTotalPhys, status.ullAvailPhys};
    }

    std::uint32_t logicalDrives() override { return getLogicalDrives_ ? getLogicalDrives_() : 0; }

    std::uint32_t driveType(const std::u16string& root) override {
        return getDriveTypeW_ ? getDriveTypeW_(wide(root)) : DRIVE_UNKNOWN;
    }

    bool diskFreeSpace(const std::u16string& root, FreeSpace& space) override {
        ULARGE_INTEGER available = {}, total = {}, free = {};
        if (!getDiskFreeSpaceExW_ || !getDiskFreeSpaceExW_(wide(root), &available, &total, &free)) return false;
        space = {available.QuadPart, total.QuadPart, free.QuadPart};
        return true;
    }

    void volumeInformation(const std::u16string& root, char16_t* label, char16_t* fileSystem,
                           std::uint32_t capacity) override {
        if (getVolumeInformationW_)
            getVolumeInformationW_(wide(root), reinterpret_cast<wchar_t*>(label), capacity, nullptr, nullptr,
                                   nullptr, reinterpret_cast<wchar_t*>(fileSystem), capacity);
    }

    std::uint32_t systemDirectory(char16_t* buffer, std::uint32_t size) override {
        return getSystemDirectoryW_ ? getSystemDirectoryW_(reinterpret_cast<wchar_t*>(buffer), size) : 0;
    }

private:
    template <class Function>
    static void load(HMODULE module, const char* name, Function*& slot) {
        slot = reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
    static const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

    decltype(&GlobalMemoryStatusEx) globalMemoryStatusEx_ = nullptr;
    decltype(&GetLogicalDrives) getLogicalDrives_ = nullptr;
    decltype(&GetDriveTypeW) getDriveTypeW_ = nullptr;
    decltype(&GetDiskFreeSpaceExW) getDiskFreeSpaceExW_ = nullptr;
    decltype(&GetVolumeInformationW) getVolumeInformationW_ = nullptr;
    decltype(&GetSystemDirectoryW) getSystemDirectoryW_ = nullptr;
};

RealKernel32& kernel32() {
    static RealKernel32 instance;
    return instance;
}

}  // namespace

PlatformInfo platformInfo(const std::filesystem::path&) { return windowsPlatformInfo(kernel32()); }

std::string nativeSystemDir() { return windowsSystemDir(kernel32()); }

}  // namespace tamrik
