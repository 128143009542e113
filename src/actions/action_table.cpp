#include "actions/action_table.h"

#include "actions/chat_bridge.h"
#include "chat/chat_actions.h"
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

constexpr Message kConfirmInstall{ErrorKind::Refused, "error.tools.confirm_install",
                                  "请先确认安装到本盘，操作不会修改电脑的软件配置"};

// A handler's record becomes the envelope's data.
template <class Record>
Expected<Json> recordData(const Expected<Record>& record) {
    if (!record) return passOn(record);
    return toJson(*record);
}

Expected<Json> uiSettings(const ActionCall& call) {
    return recordData(uiSettingsAction(call.drive, call.id, call.input));
}

Expected<Json> chat(const ActionCall& call) {
    return chatAction(call.context, call.drive, call.id, call.input, dispatcherChatActions());
}

Expected<Json> modelSettings(const ActionCall& call) {
    return modelSettingsAction(call.context, call.drive, call.id, call.input);
}

Expected<Json> wallet(const ActionCall& call) { return walletAction(call.context, call.drive, call.id, call.input); }

Expected<Json> launchCatalogTool(const ActionCall& call) {
    return launchRegisteredTool(call.context, call.drive.root(), inputText(call.input, "tool_id"),
                                inputConfirmed(call.input, "confirmed"));
}

Expected<Json> installCheckTool(const ActionCall& call) {
    return installTool(call.context, call.drive, inputText(call.input, "package_id"));
}

}  // namespace

const std::vector<ActionEntry>& actionTable() {
    // Columns: id, name, description, writes; whether a model may run it by itself; the
    // dispatcher's confirmation refusal; the handler.
    static const std::vector<ActionEntry> table = {
        {{"settings.ui.get", "界面语言", "读取随盘保存的界面语言", false}, false, {}, uiSettings},
        {{"settings.ui.save", "保存界面语言", "保存中英文选择，不修改模型或对话", true}, false, {}, uiSettings},
        {{"settings.model.get", "模型设置", "读取本盘模型选择，不返回密钥", false}, false, {}, modelSettings},
        {{"settings.model.save", "保存模型设置", "保存自带 API 或Tamrik云选择到本盘", true}, false, {}, modelSettings},
        {{"settings.model.test", "测试模型连接", "发送一次工具调用测试，不保存设置", false}, false, {}, modelSettings},
        {{"startup.inspect", "查看启动项", "读取常见 Windows 启动项及启用状态，不修改", false},
         true,
         {},
         [](const ActionCall& call) { return inspectStartup(call.context, call.drive.root()); }},
        {{"wallet.ensure", "设备钱包", "联网自动取得钱包；失败不阻塞维护工具", true}, false, {}, wallet},
        {{"wallet.refresh", "刷新余额", "只读查询当前钱包余额", false}, false, {}, wallet},
        {{"wallet.adopt", "填入已有钱包", "验证并使用已有凭证，不搬动余额", true}, false, {}, wallet},
        {{"wallet.copy", "备份钱包凭证", "用户主动复制当前钱包凭证", false}, false, {}, wallet},
        {{"wallet.rotate", "换一把密钥", "两阶段轮换；需要明确确认", true}, false, {}, wallet},
        {{"wallet.reset", "移除本盘钱包", "只清本盘状态，不删除服务端钱包", true}, false, {}, wallet},
        {{"wallet.recharge", "一键充值", "打开当前钱包的官方充值页，不付款", false}, false, {}, wallet},
        {{"cloud.models", "Tamrik云模型", "从服务端读取可用模型", false},
         false,
         {},
         [](const ActionCall& call) { return cloudModels(call.context, call.drive); }},
        {{"chat.start", "新对话", "创建本盘维护对话", true}, false, {}, chat},
        {{"chat.list", "对话记录", "读取本盘维护对话", false}, false, {}, chat},
        {{"chat.read", "继续对话", "读取指定维护对话", false}, false, {}, chat},
        {{"chat.progress", "处理进度", "读取当前对话的实际动作结果", false}, false, {}, chat},
        {{"chat.send", "AI 维护对话", "云端或本地对话，调用受控维护动作", true}, false, {}, chat},
        {{"chat.confirm", "确认维护操作", "执行此对话中明确展示的操作", true}, false, {}, chat},
        {{"chat.refuse", "不执行维护操作", "拒绝此对话中展示的操作并记下，之后不能再确认", true}, false, {}, chat},
        {{"chat.retry", "重新回答", "再次回答最后一条消息，替换上一轮回答", true}, false, {}, chat},
        {{"chat.edit", "修改并重发", "修改最后一条消息后重新回答，替换其后的回答", true}, false, {}, chat},
        {{"chat.rename", "重命名对话", "修改本盘对话的名称，保留上一版本备份", true}, false, {}, chat},
        {{"chat.delete", "删除对话", "删除本盘一段对话，原文件保留为备份", true}, false, {}, chat},
        {{"chat.search", "搜索对话", "在本盘对话的标题与消息中查找", false}, false, {}, chat},
        {{"processes.inspect", "查看进程", "只读获取进程名称与内存，不读取命令行", false},
         true,
         {},
         [](const ActionCall& call) { return inspectProcesses(call.context, call.drive.root()); }},
        {{"network.diagnose", "网络诊断", "检查网卡、DNS 与云端连通性，不改配置", false},
         true,
         {},
         [](const ActionCall& call) { return diagnoseNetwork(call.context); }},
        {{"drivers.inspect", "网络设备与驱动", "离线读取网卡硬件 ID、驱动与故障码，查看盘内驱动", false},
         true,
         {},
         [](const ActionCall& call) { return inspectDrivers(call.context, call.drive.root()); }},
        {{"tools.catalog", "维护工具集合", "查看系统工具与官方资源的真实准备状态", false},
         true,
         {},
         [](const ActionCall& call) { return toolCatalog(call.drive.root()); }},
        {{"tools.launch", "打开维护工具", "打开系统或已校验的本盘便携工具，不自动清理或安装驱动", true},
         false,
         {},
         launchCatalogTool},
        {{"system.inspect", "电脑体检", "读取系统、内存与磁盘信息", false},
         true,
         {},
         [](const ActionCall& call) -> Expected<Json> { return toJson(inspectSystem(call.drive.root())); }},
        {{"network.inspect", "网络检查", "读取本机网络接口，不更改网络配置", false},
         true,
         {},
         [](const ActionCall&) { return inspectNetwork(); }},
        {{"resources.scan", "查看盘内资源", "查看软件、模型、镜像和驱动，不执行发现的文件", false},
         true,
         {},
         [](const ActionCall& call) -> Expected<Json> { return toJson(scanResources(call.drive.root())); }},
        {{"models.inspect", "本地模型检查", "检查盘内模型与本机本地推理服务", false},
         true,
         {},
         [](const ActionCall& call) -> Expected<Json> { return toJson(inspectModels(call.context, call.drive.root())); }},
        {{"models.start", "启动本盘离线 AI", "校验内置资源，以 CPU 在本机启动模型，不访问云端", true},
         false,
         {},
         [](const ActionCall& call) { return startModel(call.context, call.drive, call.input); }},
        {{"models.stop", "停止本盘模型", "仅停止本程序在此目录启动的模型", true},
         false,
         {},
         [](const ActionCall& call) { return stopModel(call.drive.root()); }},
        {{"maintenance.plan", "生成维护方案", "根据需求给出步骤；本地模型未连接时使用明确标注的维护向导", false},
         false,
         {},
         [](const ActionCall& call) { return recordData(maintenancePlan(call.context, call.drive.root(), call.input)); }},
        {{"tools.install", "安装便携体检工具", "校验并安装内置体检工具到本盘 data/tools，不改本机软件", true},
         false,
         &kConfirmInstall,
         installCheckTool},
        {{"report.create", "保存体检报告", "原子保存到本盘 data/reports，生成新的报告", true},
         false,
         {},
         [](const ActionCall& call) { return createReport(call.drive); }},
        {{"reports.list", "查看维护记录", "读取本盘生成的报告", false},
         true,
         {},
         [](const ActionCall& call) { return listReports(call.drive.root()); }},
    };
    return table;
}

const ActionEntry* findAction(const std::string& id) {
    for (const ActionEntry& entry : actionTable())
        if (entry.action.id == id) return &entry;
    return nullptr;
}

}  // namespace tamrik
