/*
 * Decodes the embedded catalog of portable tools, reports which are present on the drive, and
 * verifies and starts the one the user picked. A launch runs in a fixed order: look up the id,
 * require confirmation, hash the listed files, create the initial settings, build the environment,
 * then start. The files opened for hashing stay held across the start and pass to the consent
 * prompt if elevation is needed. Ids missing from the catalog go to the system tools.
 */
#include "tools/portable_tools.h"

#include "core/message_json.h"
#include "embedded/embedded_files.h"
#include "drive/portable_env.h"
#include "drive/portable_path.h"
#include "core/build_platform.h"
#include "core/record_reader.h"
#include "core/utf8.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/readable_file.h"
#include "tools/elevated_launch.h"
#include "platform/file_digest.h"
#include "tools/maintenance_tools.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

// 128 MiB, or 134217728 bytes, for each file and not for the tool as a whole; a file of exactly
// this size is accepted.
constexpr std::uint64_t kMaxToolFileBytes = 128ull << 20;

// Creates the files that keep a tool's settings beside it; an existing one is left as it is.
Expected<void> writeInitialFiles(const fs::path& root, const PortableTool& tool) {
    for (const auto& [relative, content] : tool.initFiles) {
        auto path = portableToolPath(root, relative, tool);
        if (!path) return passOn(path);
        auto created = platform::createFileExclusively(*path, content);
        if (!created) {
            // The flag separates a failure while writing the content from one before it, and
            // either stops the launch. Files created earlier in the loop remain on the drive.
            if (created.error().whileWriting)
                return fail(ErrorKind::IO, "error.tools.settings_unsaved", "无法保存随盘配置；未启动工具");
            return fail(ErrorKind::IO, "error.tools.settings_unusable", "无法启用随盘配置；未启动工具");
        }
    }
    return {};
}

// The verified flag is a constant, so this may be called only after verifyPortableTool has
// succeeded. The elevated key appears only for an elevated start and is otherwise left out.
Json launchReport(const PortableTool& tool, int pid, bool elevated) {
    Json report = {{"tool_id", tool.id},
                   {"name", tool.name},
                   {"pid", pid},
                   {"verified", true},
                   {"launch_requested", true},
                   {"maintenance_performed", false}};
    if (elevated) report["elevated"] = true;
    putWording(report, "note",
               elevated ? wordingOf("text.tools.portable_elevated", "Windows 已接受工具启动请求，后续操作由你在工具中完成。")
                        : wordingOf("text.tools.portable_launched", "已校验并启动本盘便携工具；后续文件操作由你在工具中选择。"));
    return report;
}

}  // namespace

std::vector<PortableTool> decodePortableTools(std::string_view catalog) {
    // The limit is the catalog's own size, so length alone never refuses it; malformed or too
    // deeply nested text gives an empty list.
    auto list = readJson(catalog, catalog.size());
    if (!list || !list->is_array()) return {};
    std::vector<PortableTool> tools;
    for (const Json& entry : *list) {
        PortableTool tool;
        // The reader remembers a failed field, so one ok() check after the last field covers them
        // all.
        RecordReader fields(entry);
        fields.text("id", tool.id);
        fields.text("name", tool.name);
        fields.text("version", tool.version);
        fields.text("platform", tool.platform);
        fields.text("directory", tool.directory);
        fields.text("executable", tool.executable);
        fields.text("license", tool.license);
        fields.text("official_url", tool.officialURL);
        fields.textMap("files", tool.files);
        fields.text("category", tool.category);
        fields.text("description", tool.description);
        fields.text("portable_note", tool.portableNote);
        fields.integer("bytes", tool.bytes);
        fields.textMap("init_files", tool.initFiles);
        fields.texts("args", tool.args);
        if (!fields.ok()) return {};  // a catalog with a field of the wrong type is unusable as a whole
        tools.push_back(std::move(tool));
    }
    return tools;
}

// Decodes the catalog again on every call and returns a fresh copy, so a caller that keeps an
// iterator or pointer to a tool must keep the vector as well.
std::vector<PortableTool> portableTools() {
    auto catalog = embeddedFile("catalog/portable-tools.json");
    return catalog ? decodePortableTools(*catalog) : std::vector<PortableTool>();
}

Expected<fs::path> portableToolPath(const fs::path& root, const std::string& relative, const PortableTool& tool) {
    PathElements elements = splitPortablePath(tool.directory);
    PathElements inside = splitPortablePath(relative);
    elements.insert(elements.end(), inside.begin(), inside.end());
    return writablePath(root, elements);
}

Expected<fs::path> verifyPortableTool(const Context& context, const fs::path& root, const PortableTool& tool,
                                      platform::HeldFiles* held) {
    if (tool.platform != buildPlatform()) return fail(ErrorKind::NotFound, "error.tools.other_platform", "此工具未提供当前系统的便携版本");
    // The program must itself be listed with a digest; otherwise the loop below would never hash
    // it and an unchecked file would be started.
    auto program = tool.files.find(tool.executable);
    if (program == tool.files.end() || program->second.empty()) return fail(ErrorKind::Damaged, "error.tools.entry_unlisted", "工具入口未列入固定校验清单");
    for (const auto& [relative, digest] : tool.files) {
        // Checked before each file, so a cancelled request stops between files instead of hashing
        // the whole tool.
        if (context.done()) return std::unexpected(context.failure());
        auto path = portableToolPath(root, relative, tool);
        if (!path) return passOn(path);
        // Size, type and digest are all read through this one open file, and the same one is then
        // handed to `held`. Opening the path again for any step could reach a different file.
        auto file = platform::ReadableFile::open(*path);
        if (!file) return fail(ErrorKind::NotFound, "error.tools.incomplete", "此工具未随盘准备完整");
        auto metadata = file->metadata();
        if (!metadata || !metadata->regular || metadata->size > kMaxToolFileBytes) return fail(ErrorKind::Damaged, "error.tools.file_shape", "工具文件类型或大小异常");
        // The read limit lies one byte above the largest accepted size, so a file at exactly that
        // size does not reach it.
        auto actual = platform::sha256OfFile(*file, kMaxToolFileBytes + 1);
        if (!actual || *actual != digest) return fail(ErrorKind::Damaged, "error.tools.digest", "{tool} 文件校验不符；请重新准备官方工具包", {{"tool", tool.name}});
        if (held) held->hold(*path, std::move(*file));
    }
    return portableToolPath(root, tool.executable, tool);
}

Json portableToolRows(const fs::path& root) {
    Json rows = Json::array();
    for (const PortableTool& tool : portableTools()) {
        auto program = portableToolPath(root, tool.executable, tool);
        std::error_code error;
        // Only presence is tested here, which keeps listing cheap; a row can be ready and still
        // fail its digest check at launch. Tools for other platforms are listed too, but never as
        // ready. The path is dereferenced only after it was accepted.
        bool ready = program && tool.platform == buildPlatform() && fs::is_regular_file(*program, error);
        rows.push_back({{"id", tool.id},
                        {"name", tool.name},
                        {"version", tool.version},
                        {"platform", tool.platform},
                        {"category", tool.category},
                        {"description", tool.description},
                        {"portable_note", tool.portableNote},
                        {"bytes", tool.bytes},
                        {"license", tool.license},
                        {"official_url", tool.officialURL},
                        {"ready", ready},
                        {"source", "本盘便携工具"},
                        {"action", "tools.launch"}});
    }
    return rows;
}

Expected<Json> launchRegisteredTool(const Context& context, Drive& drive, const std::string& toolID, bool confirmed) {
    auto& prompts = drive.state<platform::ConsentPrompts>();
    const fs::path& root = drive.root();
    // Keeps the decoded list alive, because `tool` points into it until the function returns.
    std::vector<PortableTool> tools = portableTools();
    auto tool = std::find_if(tools.begin(), tools.end(), [&](const PortableTool& t) { return t.id == toolID; });
    // The confirmation flag is passed on unchecked, as launchTool makes its own check with its own
    // message.
    if (tool == tools.end()) return launchTool(context, prompts, toolID, confirmed);
    if (!confirmed) return fail(ErrorKind::Refused, "error.tools.confirm_portable", "请先确认打开所选便携工具");

    // Held from verification until the start has been answered, the elevated one included.
    platform::HeldFiles verified;
    auto program = verifyPortableTool(context, root, *tool, &verified);
    if (!program) return passOn(program);
    // Runs after verification, so a tool that is incomplete or altered leaves no settings files
    // behind.
    auto initialFiles = writeInitialFiles(root, *tool);
    if (!initialFiles) return passOn(initialFiles);
    auto environment = portableEnv(root);
    if (!environment) return passOn(environment);
    // Last chance to stop: hashing may have taken a while, and a detached program is not called
    // back once started.
    if (context.done()) return std::unexpected(context.failure());

    auto started = platform::startDetached({.program = *program,
                                            .arguments = tool->args,
                                            .workingDirectory = program->parent_path(),
                                            .environment = *environment,
                                            .hidden = false});
    if (started) return launchReport(*tool, *started, false);
    // Moves the held files into the prompt's work, so they outlive this function if the request
    // times out while the prompt is still open. After this line `verified` must not be relied on.
    auto elevated = launchElevatedTool(context, prompts, {*program, tool->args, std::move(verified)}, started.error());
    if (!elevated) return std::unexpected(openFailed(tool->name, elevated.error()));
    return launchReport(*tool, 0, true);
}

}  // namespace tamrik
