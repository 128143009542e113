// The PowerShell flavour of the shell-backed inspections: one hidden Windows PowerShell per action,
// with the drive's environment and a time-out, its JSON output decoded into the action's shape.
#include <algorithm>

#include "core/build_platform.h"
#include "core/message_json.h"
#include "core/utf8.h"
#include "drive/portable_env.h"
#include "inspect/shell_inspections.h"
#include "platform/process.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kMaxStartupOutputBytes = 2097152;
constexpr std::size_t kMaxProcesses = 20;

const char* const kProcessesCommand =
    "Get-Process | Sort-Object WorkingSet64 -Descending | Select-Object -First 20 "
    "@{Name='pid';Expression={$_.Id}},@{Name='name';Expression={$_.ProcessName}},"
    "@{Name='memory_bytes';Expression={$_.WorkingSet64}} | ConvertTo-Json -Compress";

const char* const kStartupCommand = R"ps($ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
$rows = New-Object System.Collections.Generic.List[object]
$unreadable = New-Object System.Collections.Generic.List[string]
function Get-StartupState([string]$approvalKey, [string]$name) {
  try {
    $value = (Get-ItemProperty -LiteralPath $approvalKey -Name $name -ErrorAction Stop).$name
    if ($value -is [byte[]] -and $value.Length -gt 0) {
      if ($value[0] -eq 2) { return 'enabled' }
      if ($value[0] -eq 3) { return 'disabled' }
    }
  } catch {}
  return 'unknown'
}
$approved = 'Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved'
$keys = @(
  @('HKCU:\Software\Microsoft\Windows\CurrentVersion\Run', ('HKCU:\' + $approved + '\Run'), 'user_run'),
  @('HKLM:\Software\Microsoft\Windows\CurrentVersion\Run', ('HKLM:\' + $approved + '\Run'), 'machine_run'),
  @('HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Run', ('HKLM:\' + $approved + '\Run32'), 'machine_run32')
)
foreach ($location in $keys) {
  try {
    if (Test-Path -LiteralPath $location[0]) {
      $key = Get-Item -LiteralPath $location[0]
      foreach ($name in $key.GetValueNames()) {
        $rows.Add([pscustomobject]@{ name = $name; source = $location[2]; state = (Get-StartupState $location[1] $name); command = [string]$key.GetValue($name) })
      }
    }
  } catch { $unreadable.Add($location[2]) }
}
$folders = @(
  @([Environment]::GetFolderPath('Startup'), ('HKCU:\' + $approved + '\StartupFolder'), 'user_folder'),
  @([Environment]::GetFolderPath('CommonStartup'), ('HKLM:\' + $approved + '\StartupFolder'), 'common_folder')
)
foreach ($location in $folders) {
  try {
    if ($location[0] -and (Test-Path -LiteralPath $location[0])) {
      foreach ($file in (Get-ChildItem -LiteralPath $location[0] -File -Force)) {
        if ($file.Name -cne 'desktop.ini') {
          $rows.Add([pscustomobject]@{ name = $file.Name; source = $location[2]; state = (Get-StartupState $location[1] $file.Name); command = $file.FullName })
        }
      }
    }
  } catch { $unreadable.Add($location[2]) }
}
[pscustomobject]@{
  items = @($rows)
  unreadable = @($unreadable)
} | ConvertTo-Json -Compress -Depth 4
)ps";

const char* const kDriversCommand =
    "$ErrorActionPreference='Stop'; [Console]::OutputEncoding=New-Object System.Text.UTF8Encoding $false; "
    "$signed=@{}; Get-CimInstance Win32_PnPSignedDriver -Filter 'DeviceClass=''NET''' | "
    "ForEach-Object { if ($_.DeviceID) { $signed[$_.DeviceID]=$_ } }; "
    "$devices=@(Get-CimInstance Win32_PnPEntity -Filter 'PNPClass=''Net'' OR ConfigManagerErrorCode=28' | "
    "Where-Object { $_.PNPClass -eq 'Net' -or -not $_.PNPClass } | Select-Object -First 100 | ForEach-Object { "
    "$d=$signed[$_.DeviceID]; [pscustomobject]@{ name=$_.Name; device_id=$_.DeviceID; "
    "hardware_ids=@($_.HardwareID | Where-Object { $_ }); compatible_ids=@($_.CompatibleID | Where-Object { $_ }); "
    "class=$_.PNPClass; status=$_.Status; error_code=$_.ConfigManagerErrorCode; manufacturer=$_.Manufacturer; "
    "driver_version=$(if ($d) { $d.DriverVersion } else { $null }); "
    "driver_provider=$(if ($d) { $d.DriverProviderName } else { $null }); "
    "inf_name=$(if ($d) { $d.InfName } else { $null }) } }); "
    "ConvertTo-Json -InputObject $devices -Compress -Depth 5";

constexpr Message kProcessesMalformed{ErrorKind::OutsideService, "error.processes.malformed", "进程检测结果格式异常"};

struct ShellCommand {
    const char* text;
    std::chrono::milliseconds timeout;
    Message failure;  // start failure, non-zero exit or time-out
};

// Runs the command and returns what it printed on standard output.
Expected<std::string> runPowerShell(const Context& context, const fs::path& root, const PowerShellRun& run,
                                    const ShellCommand& command) {
    Context limited = context.withTimeout(run.timeout.value_or(command.timeout));
    auto environment = portableEnv(root);
    if (!environment) return passOn(environment);
    if (run.systemDir.empty()) return fail(command.failure);
    fs::path program = utf8ToPath(run.systemDir) / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    auto started = platform::startProcess({.program = program,
                                           .arguments = {"-NoProfile", "-NonInteractive", "-Command", command.text},
                                           .environment = *environment,
                                           .captureOutput = true,
                                           .hidden = true});
    if (!started) return fail(command.failure);
    std::optional<int> status = (*started)->wait(limited);
    if (!status) {
        (void)(*started)->kill();
        (*started)->wait(Context::background().withTimeout(5s));
        return fail(command.failure);
    }
    if (*status != 0) return fail(command.failure);
    return (*started)->standardOutput();
}

// A list of JSON objects; null counts as an empty list.
std::optional<Json> objectList(const std::string& output) {
    auto list = readJson(output, output.size());
    if (!list) return std::nullopt;
    if (list->is_null()) return Json::array();
    if (!list->is_array()) return std::nullopt;
    for (const Json& entry : *list)
        if (!entry.is_object()) return std::nullopt;
    return *list;
}

constexpr Message kStartupMalformed{ErrorKind::OutsideService, "error.startup.malformed", "启动项返回格式异常"};

// The places the startup script reads, by the key it reports them with.
std::optional<Wording> windowsStartupSource(const std::string& key) {
    if (key == "user_run") return wordingOf("text.startup.source.user_run", "当前用户 · Run");
    if (key == "machine_run") return wordingOf("text.startup.source.machine_run", "所有用户 · Run");
    if (key == "machine_run32") return wordingOf("text.startup.source.machine_run32", "所有用户 · Run32");
    if (key == "user_folder") return wordingOf("text.startup.source.user_folder", "当前用户 · 启动文件夹");
    if (key == "common_folder") return wordingOf("text.startup.source.common_folder", "所有用户 · 启动文件夹");
    return std::nullopt;
}

struct FoundStartup {
    std::vector<StartupRow> rows;
    std::vector<Wording> unreadable;
};

// The startup script's rows and unreadable places, or nullopt when its output has another shape.
std::optional<FoundStartup> windowsStartup(const Json& output) {
    const Json* items = jsonMember(output, "items");
    const Json* unreadable = jsonMember(output, "unreadable");
    if (!items || !items->is_array() || !unreadable || !unreadable->is_array()) return std::nullopt;
    // A registry value may have an empty name, so a missing text is told apart from an empty one.
    auto text = [](const Json* value) {
        return value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
    };
    FoundStartup found;
    for (const Json& item : *items) {
        auto name = text(jsonMember(item, "name")), state = text(jsonMember(item, "state"));
        auto source = text(jsonMember(item, "source"));
        auto place = source ? windowsStartupSource(*source) : std::nullopt;
        if (!name || !state || !place) return std::nullopt;
        found.rows.push_back({std::move(*name), std::move(*place), std::move(*state),
                              text(jsonMember(item, "command")).value_or("")});
    }
    for (const Json& key : *unreadable) {
        auto place = key.is_string() ? windowsStartupSource(key.get<std::string>()) : std::nullopt;
        if (!place) return std::nullopt;
        found.unreadable.push_back(std::move(*place));
    }
    return found;
}

std::optional<ProcessInfo> processRow(const Json& row) {
    ProcessInfo process;
    if (auto pid = row.find("pid"); pid != row.end() && !pid->is_null()) {
        if (!pid->is_number_integer()) return std::nullopt;
        process.pid = pid->get<std::int64_t>();
    }
    if (auto name = row.find("name"); name != row.end() && !name->is_null()) {
        if (!name->is_string()) return std::nullopt;
        process.name = name->get<std::string>();
    }
    if (auto memory = row.find("memory_bytes"); memory != row.end() && !memory->is_null()) {
        if (!memory->is_number_unsigned()) return std::nullopt;
        process.memoryBytes = memory->get<std::uint64_t>();
    }
    return process;
}

}  // namespace

Json toJson(const ProcessInfo& process) {
    return Json{{"pid", process.pid}, {"name", process.name}, {"memory_bytes", process.memoryBytes}};
}

Json largestProcesses(std::vector<ProcessInfo> rows, const Wording& note) {
    std::sort(rows.begin(), rows.end(), [](const ProcessInfo& a, const ProcessInfo& b) {
        return a.memoryBytes > b.memoryBytes;
    });
    if (rows.size() > kMaxProcesses) rows.resize(kMaxProcesses);
    Json list = Json::array();
    for (const ProcessInfo& row : rows) list.push_back(toJson(row));
    Json result{{"processes", std::move(list)}};
    putWording(result, "note", note);
    return result;
}

Json startupResult(const std::vector<StartupRow>& rows, const std::vector<Wording>& unreadable, const Wording& scope,
                   const Wording& note) {
    Json items = Json::array();
    for (const StartupRow& row : rows) {
        Json item{{"name", row.name}};
        putWording(item, "source", row.source);
        item["state"] = row.state;
        if (!row.command.empty()) item["command"] = row.command;
        items.push_back(std::move(item));
    }
    std::vector<Wording> warnings;
    for (const Wording& place : unreadable) warnings.push_back(wordingOf("text.startup.unreadable", "{place} 无法读取", quoting("place", place)));
    Json result{{"items", std::move(items)}};
    putWordings(result, "warnings", warnings);
    putWording(result, "scope", scope);
    putWording(result, "note", note);
    return result;
}

Json driversResult(Json devices, const ResourceScan& scan, const Wording& note) {
    Json offline = Json::array();
    for (const Resource& resource : scan.files)
        if (resource.kind == "drivers") offline.push_back(toJson(resource));
    Json result{{"platform", kBuildOS},
                {"devices", std::move(devices)},
                {"offline_files", std::move(offline)},
                {"offline_truncated", scan.truncated},
                {"internet_required", false},
                {"driver_install_supported", false},
                {"next_steps",
                 {"先看设备故障码与硬件 ID，缺驱动不能只按文件名猜。",
                  "可尝试有线网络或手机 USB 共享网络；手机也可能需要驱动。",
                  "在有网电脑从整机或网卡厂商官网下载对应系统/架构的驱动，保留安装包和校验值，放到 "
                  "drivers/<系统-架构>/<厂商-型号>/。",
                  "驱动安装会改变系统，应确认匹配、备份并保留回滚方式，再到设备管理器操作。"}}};
    putWordings(result, "scan_warnings", scan.warnings);
    putWording(result, "note", note);
    return result;
}

std::vector<PowerShellScript> powerShellScripts() {
    return {{"processes.inspect", kProcessesCommand},
            {"startup.inspect", kStartupCommand},
            {"drivers.inspect", kDriversCommand}};
}

Expected<Json> processesFromPowerShell(const Context& context, const fs::path& root, const PowerShellRun& run) {
    auto output = runPowerShell(context, root, run,
                                {kProcessesCommand, 8s,
                                 {ErrorKind::OutsideService, "error.processes.failed", "进程检测暂时未完成；未修改或结束任何进程"}});
    if (!output) return passOn(output);
    auto list = objectList(*output);
    if (!list) return fail(kProcessesMalformed);
    std::vector<ProcessInfo> rows;
    for (const Json& entry : *list) {
        auto row = processRow(entry);
        if (!row) return fail(kProcessesMalformed);
        rows.push_back(std::move(*row));
    }
    return largestProcesses(std::move(rows), wordingOf("text.processes.windows_note",
                                                       "按当前工作集内存排序，非实时 CPU 占用；未读取命令行、未结束进程。"));
}

Expected<Json> startupFromPowerShell(const Context& context, const fs::path& root, const PowerShellRun& run) {
    auto output = runPowerShell(context, root, run, {kStartupCommand, 20s,
                                       {ErrorKind::OutsideService, "error.startup.failed", "启动项读取失败或超时，未修改系统"}});
    if (!output) return passOn(output);
    auto result = readJson(*output, kMaxStartupOutputBytes);
    if (!result) return fail(kStartupMalformed);
    auto found = windowsStartup(*result);
    if (!found) return fail(kStartupMalformed);
    return startupResult(found->rows, found->unreadable,
                         wordingOf("text.startup.windows_scope", "Run / Run32 注册表与当前用户、公共启动文件夹"),
                         wordingOf("text.startup.windows_note",
                                   "只读检测，未关闭任何启动项。状态未知表示没有可判定的启用记录；不包含全部服务、计划任务及其他自启机制。"));
}

Expected<Json> driversFromPowerShell(const Context& context, const fs::path& root, const PowerShellRun& run) {
    ResourceScan scan = scanResources(root);
    auto output = runPowerShell(context, root, run,
                                {kDriversCommand, 20s,
                                 {ErrorKind::OutsideService, "error.drivers.failed", "网络设备与驱动读取未完成；未修改设备或安装驱动"}});
    if (!output) return passOn(output);
    auto devices = objectList(*output);
    if (!devices) return fail(ErrorKind::OutsideService, "error.drivers.malformed", "设备检测结果格式异常");
    return driversResult(std::move(*devices), scan,
                         wordingOf("text.drivers.windows_note",
                                   "读取网络类设备及未识别且缺驱动的设备。故障码 0 仅代表设备管理器未报告故障，不证明网络正常；"
                                   "未知类设备不一定是网卡。离线文件尚未自动匹配或安装。"));
}

}  // namespace tamrik
