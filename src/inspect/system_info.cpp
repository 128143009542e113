#include "inspect/system_info.h"

#include "core/build_platform.h"
#include "core/utf8.h"
#include "core/version.h"
#include "inspect/platform_info.h"
#include "platform/processors.h"

namespace tamrik {

Json toJson(const Volume& volume) {
    return Json{{"path", volume.path},
                {"label", volume.label},
                {"file_system", volume.fileSystem},
                {"removable", volume.removable},
                {"size_bytes", volume.sizeBytes},
                {"free_bytes", volume.freeBytes}};
}

Json toJson(const SystemInfo& info) {
    Json json = Json::object();
    json["os"] = info.os;
    if (!info.osVersion.empty()) json["os_version"] = info.osVersion;
    if (!info.hardwareModel.empty()) json["hardware_model"] = info.hardwareModel;
    if (!info.cpuModel.empty()) json["cpu_model"] = info.cpuModel;
    json["arch"] = info.arch;
    json["cpu_threads"] = info.cpuThreads;
    json["memory_bytes"] = info.memoryBytes;
    if (info.availableMemoryBytes != 0) json["available_memory_bytes"] = info.availableMemoryBytes;
    json["portable_root"] = info.portableRoot;
    json["version"] = info.version;
    json["volumes"] = Json::array();
    for (const Volume& volume : info.volumes) json["volumes"].push_back(toJson(volume));
    json["notes"] = info.notes;
    return json;
}

SystemInfo inspectSystem(const std::filesystem::path& root) {
    PlatformInfo facts = platformInfo(root);
    SystemInfo info;
    info.os = kBuildOS;
    info.osVersion = facts.osVersion;
    info.hardwareModel = facts.hardwareModel;
    info.cpuModel = facts.cpuModel;
    info.arch = kBuildArch;
    info.cpuThreads = platform::availableProcessors();
    info.memoryBytes = facts.memoryBytes;
    info.availableMemoryBytes = facts.availableMemoryBytes;
    info.portableRoot = pathToUtf8(root);
    info.version = kVersion;
    info.volumes = std::move(facts.volumes);
    info.notes = std::move(facts.notes);
    return info;
}

}  // namespace tamrik
