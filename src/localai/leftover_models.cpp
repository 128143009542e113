#include "localai/leftover_models.h"

#include <system_error>

#include "core/text.h"
#include "core/utf8.h"
#include "drive/portable_path.h"
#include "localai/ai_manifest.h"
#include "platform/process_table.h"

namespace tamrik {

namespace fs = std::filesystem;

int stopLeftoverModels(const fs::path& root) {
    auto manifest = aiManifest();
    if (!manifest || manifest->enginePath.empty()) return 0;
    auto engine = runtimeResourcePath(root, manifest->enginePath);
    if (!engine) return 0;
    int ended = 0;
    for (const platform::RunningProcess& process : platform::runningProcesses()) {
        std::error_code error;
        if (process.executable.empty() || !fs::equivalent(process.executable, *engine, error)) continue;
        if (lowerAscii(pathToUtf8(process.parentExecutable.filename())).starts_with("tamrik")) continue;
        if (platform::endProcess(process.id)) ++ended;
    }
    return ended;
}

}  // namespace tamrik
