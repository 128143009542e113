#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "inspect/resource_scan.h"

namespace tamrik {

struct ProcessInfo {
    std::int64_t pid = 0;
    std::string name;
    std::uint64_t memoryBytes = 0;  // the working set (Linux: resident memory)
};

Json toJson(const ProcessInfo& process);

// processes.inspect, startup.inspect and drivers.inspect: read-only, from Windows PowerShell on
// Windows and from the system's own files on Linux.
Expected<Json> inspectProcesses(const Context& context, const std::filesystem::path& root);
Expected<Json> inspectStartup(const Context& context, const std::filesystem::path& root);
Expected<Json> inspectDrivers(const Context& context, const std::filesystem::path& root);

// The processes.inspect result: the rows sorted by memory, largest first, cut to 20.
Json largestProcesses(std::vector<ProcessInfo> rows, const Wording& note);

// A startup item and the place it was found, as the page shows it.
struct StartupRow {
    std::string name;
    Wording source;
    std::string state;    // "enabled", "disabled" or "unknown"
    std::string command;  // what it starts, where the place tells; left out when empty
};

// The startup.inspect result: the items, a warning for each place that could not be read, and what
// was looked at.
Json startupResult(const std::vector<StartupRow>& rows, const std::vector<Wording>& unreadable, const Wording& scope,
                   const Wording& note);

// The drivers.inspect result around `devices`, with the drive's offline driver files from `scan`.
Json driversResult(Json devices, const ResourceScan& scan, const Wording& note);

// How the PowerShell flavour runs: Windows PowerShell under `systemDir` (empty: not found), with
// each action's own time-out unless another is given.
struct PowerShellRun {
    std::string systemDir;
    std::optional<std::chrono::milliseconds> timeout;
};

// Every script this program hands to PowerShell, by the action that runs it, so that tests can
// check them against the language's grammar before a real Windows computer runs them.
struct PowerShellScript {
    std::string_view action;
    std::string_view text;
};
std::vector<PowerShellScript> powerShellScripts();

Expected<Json> processesFromPowerShell(const Context& context, const std::filesystem::path& root,
                                       const PowerShellRun& run);
Expected<Json> startupFromPowerShell(const Context& context, const std::filesystem::path& root,
                                     const PowerShellRun& run);
Expected<Json> driversFromPowerShell(const Context& context, const std::filesystem::path& root,
                                     const PowerShellRun& run);

}  // namespace tamrik
