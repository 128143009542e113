/*
 * Lists the Windows system tools, builds the tool catalog and launches a system tool once the user
 * has confirmed. A fixed table supplies the ids, and each tool is resolved against the system
 * directory when asked for, so readiness reflects the files present at that moment. The catalog
 * joins these rows with the portable tools, two embedded lists and a scan of the drive. A launch
 * tries an ordinary start first and turns to the consent prompt only with that start's error in
 * hand.
 */
#include "tools/maintenance_tools.h"

#include <algorithm>
#include <map>

#include "core/message_json.h"
#include "embedded/embedded_files.h"
#include "core/utf8.h"
#include "inspect/platform_info.h"
#include "inspect/resource_scan.h"
#include "platform/process.h"
#include "tools/elevated_launch.h"
#include "tools/portable_tools.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

// The error_code overload makes a missing or unreadable path come back as false instead of
// throwing.
bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Accepts the embedded file only as an array whose entries are all objects; a single entry of
// another type refuses the whole list. An absent file is NotFound, while unusable content is
// Damaged.
Expected<Json> embeddedArray(const std::string& path) {
    auto bytes = embeddedFile(path);
    if (!bytes) return failOperation("open " + path, "file does not exist", ErrorKind::NotFound);
    auto list = readJson(*bytes, bytes->size());
    const Message damaged{ErrorKind::Damaged, "error.tools.catalog_damaged", "无法读取内置目录 {file}"};
    if (!list || !list->is_array()) return fail(damaged, {{"file", path}});
    for (const Json& entry : *list)
        if (!entry.is_object()) return fail(damaged, {{"file", path}});
    return list;
}

// A pid of 0 stands for an elevated start, which yields no process id. maintenance_performed stays
// false because opening a tool does no maintenance by itself.
Json launchReport(const std::string& id, const std::string& name, int pid, const Wording& note) {
    Json report = {{"tool_id", id}, {"name", name}, {"pid", pid}, {"launch_requested", true}, {"maintenance_performed", false}};
    putWording(report, "note", note);
    return report;
}

}  // namespace

const std::vector<BuiltinTool>& builtinTools() {
    // Built once and never changed, so references and pointers to its entries stay valid for the
    // life of the process; launchTool keeps such a pointer. Two entries share mmc.exe and differ
    // only in the console file they pass to it.
    static const std::vector<BuiltinTool> tools = {
        {"task-manager", "Windows 任务管理器", "查看启动应用、进程与性能。", "Taskmgr.exe", {}},
        {"disk-cleanup", "Windows 磁盘清理", "由你选择清理项与目标磁盘；不自动删除文件。", "cleanmgr.exe", {}},
        {"device-manager", "Windows 设备管理器", "查看设备状态，手动选择已匹配的驱动；不自动装驱动。", "mmc.exe",
         {"devmgmt.msc"}},
        {"system-info", "Windows 系统信息", "查看系统和硬件详情，工具由 Windows 提供。", "msinfo32.exe", {}},
        {"resource-monitor", "Windows 资源监视器", "查看 CPU、磁盘、内存和网络占用。", "resmon.exe", {}},
        {"event-viewer", "Windows 事件查看器", "查看系统与应用错误记录。", "mmc.exe", {"eventvwr.msc"}},
    };
    return tools;
}

BuiltinCommand builtinCommand(const BuiltinTool& tool, const std::string& systemDir) {
    if (systemDir.empty()) return {};
    fs::path directory = utf8ToPath(systemDir);
    BuiltinCommand command{.program = directory / utf8ToPath(tool.program)};
    for (const std::string& argument : tool.arguments) {
        bool consoleFile = argument.size() >= 4 && argument.ends_with(".msc");
        command.arguments.push_back(consoleFile ? pathToUtf8(directory / utf8ToPath(argument)) : argument);
    }
    // Each argument must exist as a file too, so an entry with a plain switch would never be
    // ready. A tool without arguments depends on its program alone.
    command.ready = isRegularFile(command.program) &&
                    std::all_of(command.arguments.begin(), command.arguments.end(),
                                [](const std::string& argument) { return isRegularFile(utf8ToPath(argument)); });
    return command;
}

bool builtinToolPresent(const std::string& id) {
    for (const BuiltinTool& tool : builtinTools())
        if (tool.id == id) return builtinCommand(tool, nativeSystemDir()).ready;
    // An id outside the system table, such as a portable tool's, is not judged here and counts as
    // present.
    return true;
}

std::vector<std::string> builtinToolIDs() {
    std::vector<std::string> ids;
    for (const BuiltinTool& tool : builtinTools()) ids.push_back(tool.id);
    for (const PortableTool& tool : portableTools()) ids.push_back(tool.id);
    return ids;
}

// Portable tools are searched first, in the same order as launchRegisteredTool, so an id found in
// both lists shows the name of the tool that would start.
std::string builtinToolName(const std::string& id) {
    for (const PortableTool& tool : portableTools())
        if (tool.id == id) return tool.name;
    for (const BuiltinTool& tool : builtinTools())
        if (tool.id == id) return tool.name;
    return id;
}

// Either embedded list failing to load fails the whole catalog, whereas a system tool that is
// absent only shows ready as false.
Expected<Json> toolCatalog(const fs::path& root) {
    std::string systemDir = nativeSystemDir();
    Json builtinRows = Json::array();
    for (const BuiltinTool& tool : builtinTools())
        builtinRows.push_back({{"id", tool.id},
                               {"name", tool.name},
                               {"description", tool.description},
                               {"ready", builtinCommand(tool, systemDir).ready},
                               {"source", "当前 Windows 系统"},
                               {"platform", "windows"},
                               {"action", "tools.launch"}});
    auto resources = embeddedArray("catalog/maintenance.json");
    if (!resources) return passOn(resources);
    auto libraryTools = embeddedArray("catalog/tool-library.json");
    if (!libraryTools) return passOn(libraryTools);

    std::map<std::string, int> counts;
    // A kind seen for the first time starts at 0, so two files of one kind give 2, and a kind
    // without files gets no entry.
    for (const Resource& resource : scanResources(root).files) ++counts[resource.kind];
    Json resourceCounts = Json::object();
    for (const auto& [kind, count] : counts) resourceCounts[kind] = count;

    Json catalog = {{"builtin_tools", builtinRows},
                    {"portable_tools", portableToolRows(root)},
                    {"library_tools", *libraryTools},
                    {"resources", *resources},
                    {"resource_counts", resourceCounts}};
    putWording(catalog, "note",
               wordingOf("text.tools.catalog_note", "已内置的便携工具可离线打开；扩展清单提供官方入口，未下载的不会显示为已内置。"));
    return catalog;
}

// Confirmation is checked before anything else, so an unconfirmed request is refused whatever its
// id. A missing program is reported before a start is attempted.
Expected<Json> launchTool(const Context& context, platform::ConsentPrompts& prompts, const std::string& id,
                          bool confirmed) {
    if (!confirmed) return fail(ErrorKind::Refused, "error.tools.confirm_system", "请先确认打开页面展示的系统工具");
    if (context.done()) return std::unexpected(context.failure());
    const BuiltinTool* tool = nullptr;
    for (const BuiltinTool& candidate : builtinTools())
        if (candidate.id == id) tool = &candidate;
    if (!tool) return fail(ErrorKind::NotFound, "error.tools.no_adapter", "没有该工具的启动适配；未执行");
    BuiltinCommand command = builtinCommand(*tool, nativeSystemDir());
    if (!command.ready) return fail(ErrorKind::NotFound, "error.tools.system_missing", "此平台未检测到该系统工具；未执行");

    auto started = platform::startDetached({.program = command.program, .arguments = command.arguments, .hidden = false});
    if (started)
        return launchReport(id, tool->name, *started,
                            wordingOf("text.tools.launched", "系统已接受启动请求，后续操作由你在工具中完成。"));
    // No held files are passed, since system tools are not hashed here. A start error other than
    // the need for elevation comes back from this call unchanged and is then wrapped with the
    // tool's name.
    auto elevated = launchElevatedTool(context, prompts, {command.program, command.arguments}, started.error());
    if (!elevated) return std::unexpected(openFailed(tool->name, elevated.error()));
    return launchReport(id, tool->name, 0,
                        wordingOf("text.tools.launched_elevated", "系统已接受提权启动请求，后续操作由你在工具中完成。"));
}

}  // namespace tamrik
