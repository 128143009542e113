#include "chat/guide_engine.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "chat/agent_hook.h"
#include "chat/partial_answer.h"
#include "core/text.h"
#include "localai/guide.h"
#include "localai/maintenance_plan.h"
#include "localai/model_runtime.h"
#include "localai/model_state.h"
#include "settings/ui_settings.h"
#include "tools/maintenance_tools.h"

namespace tamrik {
namespace {

struct SlashRun {
    std::string_view chinese;
    std::string_view english;
    std::string_view action;
    std::string_view alias = {};  // a second English form
};

const std::vector<SlashRun> kSlashRuns = {
    {"/启动项", "/startup", "startup.inspect"}, {"/体检", "/inspect", "system.inspect", "/check"},
    {"/网络", "/network", "network.diagnose"},  {"/资源", "/resources", "resources.scan"},
    {"/进程", "/processes", "processes.inspect"}, {"/模型", "/models", "models.inspect"},
    {"/驱动", "/drivers", "drivers.inspect"},   {"/工具", "/tools", "tools.catalog"},
};

struct KeywordRow {
    std::vector<std::string_view> keywords;
    std::string action;
    std::vector<std::string_view> english;  // found as written or with a capital first letter
};

const std::vector<KeywordRow> kKeywordRows = {
    {{"启动项", "开机自启"}, "startup.inspect", {"startup", "start-up", "autostart", "boot items"}},
    {{"电脑", "内存", "磁盘", "慢", "体检"}, "system.inspect", {"computer", "memory", "disk", "slow", "check-up", "checkup"}},
    {{"进程", "占用", "卡顿"}, "processes.inspect", {"process", "lag", "freez", "stutter", "cpu usage"}},
    {{"网络", "上网", "DNS"}, "network.diagnose", {"network", "internet", "wifi", "wi-fi", "driver"}},
    {{"盘里", "资源", "模型", "工具"}, "resources.scan", {"on the drive", "resource", "model", "tool"}},
};

constexpr const char* kCheckPackage = "portable-check";

constexpr std::string_view kRescueText =
    "如果电脑无法进入系统，需要从独立的 WinPE 或 Linux 救援环境启动。先备份重要数据，再辨认目标磁盘。"
    "当前程序不写引导、不重装；资源页可查看已准备的镜像。格式化成 exFAT 本身不会让 U 盘可启动。";
constexpr std::string_view kHelpText =
    "本盘命令：/启动项 /体检 /网络 /驱动 /工具 /资源 /进程 /模型 /报告 /安装 /救援。"
    "它们调用真实维护动作，可在专业模式查看结果。这里不是任意系统命令终端。";

bool isBuiltinTool(const std::string& id) {
    const auto& tools = builtinTools();
    return std::any_of(tools.begin(), tools.end(), [&](const BuiltinTool& tool) { return tool.id == id; });
}

// A slash command asked again while its card still waits is answered, not met with silence.
Expected<void> proposeOnce(ChatSession& session, const std::string& actionID, Json input) {
    if (proposalWaiting(session, actionID, input))
        return appendMessage(session, "assistant",
                             wordingOf("text.slash.card_waiting", "同样的确认卡片已在上方等待你确认，无需重复申请。"));
    return propose(session, actionID, std::move(input));
}

Expected<void> proposeInstall(ChatSession& session) {
    return propose(session, "tools.install", Json{{"package_id", kCheckPackage}});
}

Expected<void> agentAnswer(const Context& context, const std::filesystem::path& root, ChatSession& session,
                           const std::string& message, const Json& input) {
    if (!picoConversationHook) return fail(ErrorKind::NotFound, "error.guide.no_pico", "此构建没有 PicoClaw，可切换Tamrik云直连");
    auto reply = picoConversationHook(context, root, session, message, requestLanguage(root, input));
    if (!reply) return std::unexpected(reply.error());
    return appendMessage(session, "assistant", std::move(*reply));
}

// The drive's model, started when nothing else serves, explains the plan.
Expected<void> localModelAnswer(const Context& context, const std::filesystem::path& root, ChatSession& session,
                                const std::string& message) {
    ModelState state = inspectModels(context, root);
    if (state.services.empty() && state.bundled) {
        auto started = startModel(context, root, Json{{"confirmed", true}});
        if (!started) return std::unexpected(started.error());
        state = inspectModels(context, root);
    }
    if (state.services.empty()) return fail(ErrorKind::NotFound, "error.guide.no_local_model", "本盘离线模型尚未备齐或启动；可切换维护向导");
    auto service = std::find_if(state.services.begin(), state.services.end(),
                                [](const LocalService& s) { return s.kind == "bundled"; });
    if (service == state.services.end()) service = state.services.begin();
    PartialAnswer partial(session);
    auto plan = maintenancePlan(context, root,
                                Json{{"message", message}, {"backend", service->kind}, {"model", service->model}},
                                [&partial](const std::string& soFar) { partial.update(soFar); });
    if (!plan) return std::unexpected(plan.error());
    // An answer cut at the token limit stops mid-sentence; the saved message says so.
    if (plan->cutAtLimit)
        return appendMessage(session, "assistant",
                             wordingOf("text.guide.local_model_cut",
                                       "{reply}\n\n（回答达到长度上限，到此截断。）这是本地小模型的说明，需结合上方实测结果判断。",
                                       {{"reply", plan->reply}}));
    return appendMessage(session, "assistant",
                         wordingOf("text.guide.local_model", "{reply}\n\n这是本地小模型的说明，需结合上方实测结果判断。",
                                   {{"reply", plan->reply}}));
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : std::string(separator)) + part;
    return text;
}

}  // namespace

Expected<void> runSlash(const Context& context, const std::filesystem::path& root, ChatSession& session,
                        const std::string& message) {
    std::vector<std::string> words = splitFields(message);
    const std::string command = words.empty() ? std::string() : words.front();
    for (const SlashRun& run : kSlashRuns)
        if (command == run.chinese || command == run.english || (!run.alias.empty() && command == run.alias))
            return readAction(context, root, session, std::string(run.action));
    if (command == "/报告" || command == "/report") return proposeOnce(session, "report.create", Json::object());
    if (command == "/安装" || command == "/install")
        return proposeOnce(session, "tools.install", Json{{"package_id", kCheckPackage}});
    if (command == "/打开" || command == "/open") {
        if (words.size() != 2) return fail(ErrorKind::InvalidInput, "error.slash.open_words", "请选择工具集合中的打开按钮");
        if (!isBuiltinTool(words[1])) return fail(ErrorKind::Refused, "error.slash.open_unknown", "此工具没有受控启动适配；未执行");
        if (const auto& present = actionsOf(session).toolPresent; present && !present(words[1]))
            return appendMessage(session, "assistant",
                                 wordingOf("text.slash.tool_missing", "这台电脑没有「{tool}」，不能打开；未执行。",
                                           {{"tool", builtinToolName(words[1])}}));
        return proposeOnce(session, "tools.launch", Json{{"tool_id", words[1]}});
    }
    if (command == "/救援" || command == "/rescue")
        return appendMessage(session, "assistant", wordingOf("text.slash.rescue", kRescueText));
    return appendMessage(session, "assistant", wordingOf("text.slash.help", kHelpText));
}

Expected<void> localConversation(const Context& context, const std::filesystem::path& root, ChatSession& session,
                                 const std::string& message, const Json& input) {
    if (session.engine == "pico") return agentAnswer(context, root, session, message, input);

    bool ranAny = false;
    for (const KeywordRow& row : kKeywordRows) {
        if (!containsAny(message, row.keywords, row.english)) continue;
        auto ran = readAction(context, root, session, row.action);
        if (!ran) return ran;
        ranAny = true;
    }
    if (containsAny(message, {"保存", "报告"}, {"report"})) {
        auto proposed = propose(session, "report.create", Json::object());
        if (!proposed) return proposed;
    }
    if (containsAny(message, {"安装"}, {"install"})) {
        auto proposed = proposeInstall(session);
        if (!proposed) return proposed;
    }

    if (session.engine == "local") return localModelAnswer(context, root, session, message);
    Plan plan = guide(message);
    MessageArgs args{{"summary", plan.summary}, {"summary_id", plan.id + ".summary"}};
    if (ranAny)
        return appendMessage(
            session, "assistant",
            wordingOf("text.guide.measured",
                      "已完成上方只读检测。维护向导可继续调用本盘动作；判断根因还需要结合具体症状。\n{summary}", args));
    args.insert(args.end(), {{"steps", joined(plan.steps, "；")}, {"steps_id", plan.id + ".steps"}});
    return appendMessage(session, "assistant", wordingOf("text.guide.answer", "维护向导（未调用大模型）：{summary}\n{steps}", args));
}

}  // namespace tamrik
