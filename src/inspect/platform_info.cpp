#include "inspect/platform_info.h"

#include "core/utf8.h"

namespace tamrik {

void addVolume(PlatformInfo& info, Volume volume) {
    if (volume.removable && equalsIgnoreAsciiCase(volume.fileSystem, "NTFS"))
        info.notes.push_back("检测到 NTFS 移动盘；跨平台写入能力需要单独验证，不能由 Windows 测试推断。");
    info.volumes.push_back(std::move(volume));
}

}  // namespace tamrik
