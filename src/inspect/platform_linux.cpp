// The Linux gatherer: memory, mounted local block devices, and the descriptive fields that
// Windows leaves empty.
#include <algorithm>
#include <set>

#include "core/utf8.h"
#include "inspect/platform_info.h"
#include "inspect/proc_files.h"
#include "platform/file_system.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) { return platform::readFileFollowingLinks(path).value_or(""); }

std::string firstLine(const fs::path& path) {
    std::string text = readText(path);
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

// udev writes blanks and other unsafe bytes of a label as \xNN.
std::string decodeUdevName(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && std::isxdigit(name[i + 2]) &&
            std::isxdigit(name[i + 3])) {
            out += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

std::string labelOf(const fs::path& device) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/dev/disk/by-label", error)) {
        std::error_code ignored;
        if (fs::canonical(entry.path(), ignored) == device) return decodeUdevName(pathToUtf8(entry.path().filename()));
    }
    return {};
}

// A partition's sysfs folder sits inside its disk's, and only the disk says whether it is removable.
bool isRemovable(const fs::path& device) {
    std::error_code error;
    fs::path block = fs::canonical(fs::path("/sys/class/block") / device.filename(), error);
    if (error) return false;
    for (const fs::path& folder : {block, block.parent_path()}) {
        std::string flag = firstLine(folder / "removable");
        if (!flag.empty()) return flag == "1";
    }
    return false;
}

void addMountedVolumes(PlatformInfo& info) {
    std::set<fs::path> seenDevices;
    std::vector<proc::Mount> mounts = proc::parseMounts(readText("/proc/self/mounts"));
    std::sort(mounts.begin(), mounts.end(), [](const auto& a, const auto& b) { return a.mountPoint < b.mountPoint; });
    for (const proc::Mount& mount : mounts) {
        if (!mount.device.starts_with("/dev/")) continue;
        std::error_code error;
        fs::path device = fs::canonical(mount.device, error);
        if (error || !fs::is_block_file(device, error) || !fs::is_directory(mount.mountPoint, error)) continue;
        if (!seenDevices.insert(device).second) continue;  // the same device bound at several places
        fs::space_info space = fs::space(mount.mountPoint, error);
        if (error) continue;
        addVolume(info, Volume{.path = mount.mountPoint,
                               .label = labelOf(device),
                               .fileSystem = mount.fileSystem,
                               .removable = isRemovable(device),
                               .sizeBytes = space.capacity,
                               .freeBytes = space.available});
    }
}

}  // namespace

PlatformInfo platformInfo(const std::filesystem::path&) {
    PlatformInfo info;
    proc::Memory memory = proc::parseMeminfo(readText("/proc/meminfo"));
    info.memoryBytes = memory.totalBytes;
    info.availableMemoryBytes = memory.availableBytes;
    addMountedVolumes(info);
    info.osVersion = proc::parseOsPrettyName(readText("/etc/os-release"));
    info.hardwareModel = firstLine("/sys/class/dmi/id/product_name");
    info.cpuModel = proc::parseCpuModel(readText("/proc/cpuinfo"));
    return info;
}

std::string nativeSystemDir() { return {}; }

}  // namespace tamrik
