#include "inspect/kernel32_inspection.h"

#include <vector>

#include "core/utf8.h"

namespace tamrik {
namespace {

constexpr std::uint32_t kDriveRemovable = 2;
constexpr std::uint32_t kDriveFixed = 3;
constexpr std::uint32_t kVolumeBufferUnits = 261;
constexpr std::uint32_t kSystemDirUnits = 32768;

}  // namespace

PlatformInfo windowsPlatformInfo(Kernel32& kernel32) {
    PlatformInfo info;
    Kernel32::MemoryStatus memory = kernel32.globalMemoryStatus();
    info.memoryBytes = memory.totalPhys;
    info.availableMemoryBytes = memory.availPhys;

    std::uint32_t drives = kernel32.logicalDrives();
    for (int letter = 0; letter < 26; ++letter) {
        if (!(drives & (1u << letter))) continue;
        std::u16string root = {static_cast<char16_t>(u'A' + letter), u':', u'\\'};
        std::uint32_t type = kernel32.driveType(root);
        if (type != kDriveRemovable && type != kDriveFixed) continue;
        Kernel32::FreeSpace space;
        if (!kernel32.diskFreeSpace(root, space)) continue;  // for example a card reader without a card
        char16_t label[kVolumeBufferUnits] = {};
        char16_t fileSystem[kVolumeBufferUnits] = {};
        kernel32.volumeInformation(root, label, fileSystem, kVolumeBufferUnits);
        addVolume(info, Volume{.path = utf16ToUtf8(root),
                               .label = utf16ToUtf8(untilNul(label, kVolumeBufferUnits)),
                               .fileSystem = utf16ToUtf8(untilNul(fileSystem, kVolumeBufferUnits)),
                               .removable = type == kDriveRemovable,
                               .sizeBytes = space.total,
                               .freeBytes = space.availableToCaller});
    }
    return info;
}

std::string windowsSystemDir(Kernel32& kernel32) {
    std::vector<char16_t> buffer(kSystemDirUnits);
    std::uint32_t length = kernel32.systemDirectory(buffer.data(), kSystemDirUnits);
    if (length == 0 || length >= kSystemDirUnits) return {};
    return utf16ToUtf8(std::u16string_view(buffer.data(), length));
}

}  // namespace tamrik
