/*
 * Declares the program's actions in one static table and finds an entry by its id. An entry joins
 * the text that callers show, the flags that decide who may run it, and a small lambda that picks
 * what it needs from an ActionCall and hands it to the module that does the work. Three entries
 * also carry a chat card, with functions that turn a model's proposal into checked arguments.
 * Handlers answer with JSON or an error, and the lambdas catch no exceptions themselves, so that
 * is left to whoever calls them.
 */
#include "actions/action_table.h"

#include <algorithm>

#include "actions/chat_bridge.h"
#include "chat/chat_actions.h"
#include "chat/chat_manage.h"
#include "cloud/cloud_models.h"
#include "cloud/wallet.h"
#include "inspect/network.h"
#include "inspect/reports.h"
#include "inspect/resource_scan.h"
#include "inspect/shell_inspections.h"
#include "inspect/system_info.h"
#include "localai/maintenance_plan.h"
#include "localai/model_runtime.h"
#include "localai/model_state.h"
#include "settings/model_settings.h"
#include "settings/ui_settings.h"
#include "tools/check_installer.h"
#include "tools/maintenance_tools.h"
#include "tools/portable_tools.h"

namespace tamrik {
namespace {

// The refusal for tools.install when the input's `confirmed` is not the boolean true. The entry
// stores the address of this constant, so it must keep static storage; a local or temporary
// message would leave the table with a dangling pointer. The install handler passes on only the
// package id, so without this pointer in the entry a missing confirmation would go unnoticed
// there.
constexpr Message kConfirmInstall{ErrorKind::Refused, "error.tools.confirm_install",
                                  "请先确认安装到本盘，操作不会修改电脑的软件配置"};

// Shared by the install and report cards, where the work is over once the handler succeeds. The
// launch card has a text of its own, because opening a tool only starts it and the user still has
// the work to do there.
constexpr MessageText kRanAndVerified{"text.chat.confirmed", "这一步已实际执行并验证，结果保存在本盘。"};

// A handler's record becomes the envelope's data.
template <class Record>
Expected<Json> recordData(const Expected<Record>& record) {
    // Expected<Record> and Expected<Json> are different types, so the failure has to be carried
    // over by hand before the record may be read. On success the record's type picks the toJson
    // overload, so a new record type needs one of its own before its handler can use this
    // template.
    if (!record) return passOn(record);
    return toJson(*record);
}

// The tool a launch card names.
MessageArgs launchedTool(const Json& input) { return {{"tool", builtinToolName(inputText(input, "tool_id"))}}; }

// What a model may propose: a new report, the built-in check tool, a built-in tool to open.
std::optional<Json> reportProposal(const Json&) { return Json::object(); }

// Gives back the arguments to use for the card, or nothing when the model names any package other
// than the built-in check tool.
std::optional<Json> checkToolProposal(const Json& arguments) {
    if (inputText(arguments, "package_id") != kCheckToolPackage) return std::nullopt;
    // Rebuilt from the constant instead of passing the model's object through, so extra fields are
    // dropped: a proposal with the right package_id and also `confirmed` set to true comes out
    // with package_id alone.
    return Json{{"package_id", kCheckToolPackage}};
}

// Describes the one argument to the model in JSON Schema terms: a string whose enum holds a single
// value. That value must stay the one checkToolProposal accepts, or the model would be offered a
// package whose proposal is then turned down.
Json checkToolArguments() {
    return {{"package_id", {{"type", "string"}, {"enum", {kCheckToolPackage}}}}};
}

// Accepts a tool only if its id is in the built-in list, compared exactly, so a different spelling
// or letter case gives nothing.
std::optional<Json> toolLaunchProposal(const Json& arguments) {
    std::string toolID = inputText(arguments, "tool_id");
    // The same function fills the enum in toolLaunchArguments, so what the model is offered and
    // what is accepted here follow one list. Writing the ids out in either place would let the two
    // drift apart.
    const std::vector<std::string> launchable = builtinToolIDs();
    if (std::ranges::find(launchable, toolID) == launchable.end()) return std::nullopt;
    // Only the id goes on. The launch handler reads `confirmed` from its input, so a value the
    // model adds for it must not survive this step.
    return Json{{"tool_id", toolID}};
}

// The list of ids becomes the enum's JSON array, so a new built-in tool reaches the model's
// choices without a change here.
Json toolLaunchArguments() { return {{"tool_id", {{"type", "string"}, {"enum", builtinToolIDs()}}}}; }

}  // namespace

// The table is built on the first call, and C++ makes other threads wait until that is done.
// findAction hands out pointers into it and the registry derives its views from it once, so it has
// to stay constant: an entry added later would be missing from views already built and could move
// the entries others point to.
const std::vector<ActionEntry>& actionTable() {
    // Designators must follow the field order of ActionEntry. Flags left out are false, so a new
    // action is closed to models until modelMayRun is set; not writing is no reason to set it, as
    // wallet.copy shows. Ids must be unique, since a second entry with the same id would be listed
    // but never found. Call dispatcherChatActions() only inside the lambdas: its own setup reads
    // this table, so calling it while the table is being built would enter this initialization
    // again, which is undefined behaviour.
    static const std::vector<ActionEntry> table = {
        {.id = "settings.ui.get",
         .name = "界面语言",
         .description = "读取随盘保存的界面语言",
         .handler = [](const ActionCall& call) { return recordData(uiSettingsGet(call.drive)); }},
        {.id = "settings.ui.save",
         .name = "保存界面语言",
         .description = "保存中英文选择，不修改模型或对话",
         .writes = true,
         .handler = [](const ActionCall& call) { return recordData(uiSettingsSave(call.drive, call.input)); }},
        {.id = "settings.model.get",
         .name = "模型设置",
         .description = "读取本盘模型选择，不返回密钥",
         .handler = [](const ActionCall& call) { return modelSettingsGet(call.drive); }},
        {.id = "settings.model.save",
         .name = "保存模型设置",
         .description = "保存自带 API 或Tamrik云选择到本盘",
         .writes = true,
         .handler = [](const ActionCall& call) { return modelSettingsSave(call.drive, call.input); }},
        {.id = "settings.model.test",
         .name = "测试模型连接",
         .description = "发送一次工具调用测试，不保存设置",
         .handler = [](const ActionCall& call) { return modelSettingsTest(call.context, call.drive, call.input); }},
        {.id = "startup.inspect",
         .name = "查看启动项",
         .description = "读取常见 Windows 启动项及启用状态，不修改",
         .modelMayRun = true,
         .handler = [](const ActionCall& call) { return inspectStartup(call.context, call.drive.root()); }},
        {.id = "wallet.ensure",
         .name = "设备钱包",
         .description = "联网自动取得钱包；失败不阻塞维护工具",
         .writes = true,
         .handler = [](const ActionCall& call) -> Expected<Json> { return toJson(ensureWallet(call.context, call.drive)); }},
        {.id = "wallet.refresh",
         .name = "刷新余额",
         .description = "只读查询当前钱包余额",
         .handler = [](const ActionCall& call) { return walletRefresh(call.context, call.drive); }},
        {.id = "wallet.adopt",
         .name = "填入已有钱包",
         .description = "验证并使用已有凭证，不搬动余额",
         .writes = true,
         .handler = [](const ActionCall& call) { return walletAdopt(call.context, call.drive, call.input); }},
        {.id = "wallet.copy",
         .name = "备份钱包凭证",
         .description = "用户主动复制当前钱包凭证",
         .handler = [](const ActionCall& call) { return walletCopy(call.drive, call.input); }},
        {.id = "wallet.rotate",
         .name = "换一把密钥",
         .description = "两阶段轮换；需要明确确认",
         .writes = true,
         .handler = [](const ActionCall& call) { return walletRotate(call.context, call.drive, call.input); }},
        {.id = "wallet.reset",
         .name = "移除本盘钱包",
         .description = "只清本盘状态，不删除服务端钱包",
         .writes = true,
         .handler = [](const ActionCall& call) { return walletReset(call.drive, call.input); }},
        {.id = "wallet.recharge",
         .name = "一键充值",
         .description = "打开当前钱包的官方充值页，不付款",
         .handler = [](const ActionCall& call) { return walletRecharge(call.context, call.drive, call.input); }},
        {.id = "cloud.models",
         .name = "Tamrik云模型",
         .description = "从服务端读取可用模型",
         .handler = [](const ActionCall& call) { return cloudModels(call.context, call.drive); }},
        {.id = "chat.start",
         .name = "新对话",
         .description = "创建本盘维护对话",
         .writes = true,
         .handler = [](const ActionCall& call) { return chatStart(call.drive); }},
        {.id = "chat.list",
         .name = "对话记录",
         .description = "读取本盘维护对话",
         .handler = [](const ActionCall& call) { return chatList(call.drive); }},
        {.id = "chat.read",
         .name = "继续对话",
         .description = "读取指定维护对话",
         .handler = [](const ActionCall& call) { return chatRead(call.drive, call.input, dispatcherChatActions()); }},
        {.id = "chat.progress",
         .name = "处理进度",
         .description = "读取当前对话的实际动作结果",
         .handler = [](const ActionCall& call) { return chatProgressSnapshot(call.drive, call.input); }},
        {.id = "chat.send",
         .name = "AI 维护对话",
         .description = "云端或本地对话，调用受控维护动作",
         .writes = true,
         .handler = [](const ActionCall& call) { return chatSend(call.context, call.drive, call.input, dispatcherChatActions()); }},
        {.id = "chat.confirm",
         .name = "确认维护操作",
         .description = "执行此对话中明确展示的操作",
         .writes = true,
         .handler = [](const ActionCall& call) { return chatConfirm(call.context, call.drive, call.input, dispatcherChatActions()); }},
        {.id = "chat.refuse",
         .name = "不执行维护操作",
         .description = "拒绝此对话中展示的操作并记下，之后不能再确认",
         .writes = true,
         .handler = [](const ActionCall& call) { return chatRefuse(call.drive, call.input, dispatcherChatActions()); }},
        {.id = "chat.retry",
         .name = "重新回答",
         .description = "再次回答最后一条消息，替换上一轮回答",
         .writes = true,
         .handler = [](const ActionCall& call) { return chatRetry(call.context, call.drive, call.input, dispatcherChatActions()); }},
        {.id = "chat.edit",
         .name = "修改并重发",
         .description = "修改最后一条消息后重新回答，替换其后的回答",
         .writes = true,
         .handler = [](const ActionCall& call) { return chatEdit(call.context, call.drive, call.input, dispatcherChatActions()); }},
        {.id = "chat.rename",
         .name = "重命名对话",
         .description = "修改本盘对话的名称，保留上一版本备份",
         .writes = true,
         .handler = [](const ActionCall& call) { return chatRename(call.drive, call.input, dispatcherChatActions()); }},
        {.id = "chat.delete",
         .name = "删除对话",
         .description = "删除本盘一段对话，原文件保留为备份",
         .writes = true,
         .handler = [](const ActionCall& call) { return chatDelete(call.drive, call.input, dispatcherChatActions()); }},
        {.id = "chat.search",
         .name = "搜索对话",
         .description = "在本盘对话的标题与消息中查找",
         .handler = [](const ActionCall& call) { return searchChats(call.drive, call.input); }},
        {.id = "processes.inspect",
         .name = "查看进程",
         .description = "只读获取进程名称与内存，不读取命令行",
         .modelMayRun = true,
         .handler = [](const ActionCall& call) { return inspectProcesses(call.context, call.drive.root()); }},
        {.id = "network.diagnose",
         .name = "网络诊断",
         .description = "检查网卡、DNS 与云端连通性，不改配置",
         .modelMayRun = true,
         .handler = [](const ActionCall& call) { return diagnoseNetwork(call.context); }},
        {.id = "drivers.inspect",
         .name = "网络设备与驱动",
         .description = "离线读取网卡硬件 ID、驱动与故障码，查看盘内驱动",
         .modelMayRun = true,
         .handler = [](const ActionCall& call) { return inspectDrivers(call.context, call.drive.root()); }},
        {.id = "tools.catalog",
         .name = "维护工具集合",
         .description = "查看系统工具与官方资源的真实准备状态",
         .modelMayRun = true,
         .handler = [](const ActionCall& call) { return toolCatalog(call.drive.root()); }},
        {.id = "tools.launch",
         .name = "打开维护工具",
         .description = "打开系统或已校验的本盘便携工具，不自动清理或安装驱动",
         .writes = true,
         .chatCard = ConfirmationCard{.card = {"text.card.launch", "打开「{tool}」。仅启动工具，不自动清理、卸载或安装驱动。"},
                                      .confirmed = {"text.chat.launch_confirmed",
                                                    "系统已接受工具启动请求。后续操作由你在该工具中完成；尚未执行清理或驱动修复。"},
                                      .cardArgs = launchedTool,
                                      .modelProposal = toolLaunchProposal,
                                      .modelArguments = toolLaunchArguments},
         .handler =
             [](const ActionCall& call) {
                 // This write sets no confirmationRefusal, so the dispatcher lets it through
                 // unconfirmed and the flag has to travel with the tool id to
                 // launchRegisteredTool. Leaving it out would lose the user's answer.
                 // tools.install works the other way round, with its flag checked before the
                 // handler runs.
                 return launchRegisteredTool(call.context, call.drive, inputText(call.input, "tool_id"),
                                             inputConfirmed(call.input, "confirmed"));
             }},
        {.id = "system.inspect",
         .name = "电脑体检",
         .description = "读取系统、内存与磁盘信息",
         .modelMayRun = true,
         .handler = [](const ActionCall& call) -> Expected<Json> { return toJson(inspectSystem(call.drive.root())); }},
        {.id = "network.inspect",
         .name = "网络检查",
         .description = "读取本机网络接口，不更改网络配置",
         .modelMayRun = true,
         .handler = [](const ActionCall&) { return inspectNetwork(); }},
        {.id = "resources.scan",
         .name = "查看盘内资源",
         .description = "查看软件、模型、镜像和驱动，不执行发现的文件",
         .modelMayRun = true,
         .handler = [](const ActionCall& call) -> Expected<Json> { return toJson(scanResources(call.drive.root())); }},
        {.id = "models.inspect",
         .name = "本地模型检查",
         .description = "检查盘内模型与本机本地推理服务",
         .modelMayRun = true,
         .handler = [](const ActionCall& call) -> Expected<Json> { return toJson(inspectModels(call.context, call.drive)); }},
        {.id = "models.start",
         .name = "启动本盘离线 AI",
         .description = "校验内置资源，以 CPU 在本机启动模型，不访问云端",
         .writes = true,
         .handler = [](const ActionCall& call) { return startModel(call.context, call.drive, call.input); }},
        {.id = "models.stop",
         .name = "停止本盘模型",
         .description = "仅停止本程序在此目录启动的模型",
         .writes = true,
         .handler = [](const ActionCall& call) { return stopModel(call.drive); }},
        {.id = "maintenance.plan",
         .name = "生成维护方案",
         .description = "根据需求给出步骤；本地模型未连接时使用明确标注的维护向导",
         .handler = [](const ActionCall& call) { return recordData(maintenancePlan(call.context, call.drive, call.input)); }},
        {.id = "tools.install",
         .name = "安装便携体检工具",
         .description = "校验并安装内置体检工具到本盘 data/tools，不改本机软件",
         .writes = true,
         .confirmationRefusal = &kConfirmInstall,
         .chatCard = ConfirmationCard{.card = {"text.card.install",
                                               "安装内置便携体检工具到本盘新目录，校验文件并实际启动验证；不修改宿主软件"},
                                      .confirmed = kRanAndVerified,
                                      .modelProposal = checkToolProposal,
                                      .modelArguments = checkToolArguments},
         .handler = [](const ActionCall& call) { return installTool(call.context, call.drive, inputText(call.input, "package_id")); }},
        {.id = "report.create",
         .name = "保存体检报告",
         .description = "原子保存到本盘 data/reports，生成新的报告",
         .writes = true,
         .chatCard = ConfirmationCard{.card = {"text.card.report", "保存一份新的本盘体检报告"},
                                      .confirmed = kRanAndVerified,
                                      .modelProposal = reportProposal},
         .handler = [](const ActionCall& call) { return createReport(call.drive); }},
        {.id = "reports.list",
         .name = "查看维护记录",
         .description = "读取本盘生成的报告",
         .modelMayRun = true,
         .handler = [](const ActionCall& call) { return listReports(call.drive.root()); }},
    };
    return table;
}

// Walks the table from the top, at most 41 string comparisons, and stops at the first match. The
// pointer leads into the static table: it stays good while the program runs, and the caller must
// not delete it.
const ActionEntry* findAction(const std::string& id) {
    for (const ActionEntry& entry : actionTable())
        if (entry.id == id) return &entry;
    // Null is the normal answer for an unknown id, and callers must test for it: the dispatcher
    // turns it into the unsupported-action error, while the chat bridge shows the id in place of a
    // name.
    return nullptr;
}

}  // namespace tamrik
