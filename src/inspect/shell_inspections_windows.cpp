#include "inspect/platform_info.h"
#include "inspect/shell_inspections.h"

namespace tamrik {

Expected<Json> inspectProcesses(const Context& context, const std::filesystem::path& root) {
    return processesFromPowerShell(context, root, {.systemDir = nativeSystemDir()});
}

Expected<Json> inspectStartup(const Context& context, const std::filesystem::path& root) {
    return startupFromPowerShell(context, root, {.systemDir = nativeSystemDir()});
}

Expected<Json> inspectDrivers(const Context& context, const std::filesystem::path& root) {
    return driversFromPowerShell(context, root, {.systemDir = nativeSystemDir()});
}

}  // namespace tamrik
