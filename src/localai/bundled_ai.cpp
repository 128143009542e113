#include "localai/bundled_ai.h"

#include "drive/portable_path.h"
#include "platform/file_system.h"

namespace tamrik {

BundleStatus bundleStatus(const Expected<AIManifest>& manifest, const std::filesystem::path& root) {
    if (!manifest || !manifest->ready) return {false, "此构建没有准备可校验的模型运行包"};
    if (!forThisPlatform(*manifest)) return {false, "模型运行包与当前系统不匹配"};
    for (const std::string& relative : {manifest->modelPath, manifest->enginePath}) {
        auto path = runtimeResourcePath(root, relative);
        if (!path) return {false, path.error().message};
        auto kind = platform::lookupNoFollow(*path);
        if (!kind || *kind != platform::EntryKind::File) return {false, "尚未备齐本地模型资源"};
    }
    return {true, "本盘模型与运行时已备齐，启动前会校验文件"};
}

BundleStatus bundledAI(const std::filesystem::path& root) { return bundleStatus(aiManifest(), root); }

}  // namespace tamrik
