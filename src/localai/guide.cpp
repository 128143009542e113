#include "localai/guide.h"

#include <cctype>

namespace tamrik {
namespace {

struct GuideRow {
    std::vector<std::string_view> keywords;
    Plan plan;
    std::vector<std::string_view> english;
};

Plan guidePlan(std::string id, std::string title, std::string summary, std::vector<std::string> steps,
               std::string action) {
    return {std::move(title), std::move(summary), std::move(steps), std::move(action), "guide", {}, std::nullopt,
            std::move(id)};
}

// Tried in this order; the first row with a keyword in the message wins.
const std::vector<GuideRow>& guideRows() {
    static const std::vector<GuideRow> rows = {
        {{"格式化", "抹盘", "重装", "分区", "启动不了", "开不了机", "蓝屏", "进不了系统", "无法开机", "开机黑屏"},
         guidePlan("text.plan.rescue", "系统与启动救援",
             "先确认能否进入系统，备份重要资料，再选择匹配的救援环境。此预览版提供方案，不执行分区、格式化或重装。",
             {"记录故障和目标电脑", "确认重要资料备份和目标磁盘", "准备经验证的救援镜像；Mac 使用对应恢复流程"},
             "resources.scan"),
         {"blue screen", "BSOD", "won't boot", "will not boot", "can't boot", "cannot boot", "won't start",
          "will not start", "doesn't start", "does not start", "won't turn on", "doesn't turn on", "rescue", "reinstall", "partition",
          "reformat", "format the", "format my", "wipe"}},
        {{"丢失", "恢复文件", "抢救", "误删", "坏盘", "备份", "文件不见", "丢了", "找回", "删错"},
         guidePlan("text.plan.files", "保护和找回文件", "先减少对故障盘的写入；恢复输出应存到另一块健康盘。",
             {"辨认源盘与目标盘，检查目标盘容量", "先镜像或只读检查故障盘", "使用合适的恢复工具，逐项核对找回的文件"},
             "system.inspect"),
         {"lost", "recover", "deleted", "backup", "back up", "bad disk", "failing disk", "missing files"}},
        {{"网络", "上网", "wifi", "Wi-Fi", "DNS", "代理", "上不了网", "连不上网", "网页打不开", "断网了", "无线", "宽带", "网速"},
         guidePlan("text.plan.network", "查清不能上网的原因", "先检查网卡和地址信息，再区分 DNS、代理和服务问题。",
                   {"查看启用的网卡与地址", "结合故障区分网络连接、DNS、代理和目标服务",
                    "修改前保存原配置，修复后验证同一个问题"},
                   "network.inspect"),
         {"network", "internet", "wifi", "wi-fi", "dns", "proxy", "get online", "go online", "web page",
          "website", "connection"}},
        {{"模型", "离线AI", "离线 AI", "断网", "没网"},
         guidePlan("text.plan.offline_ai", "准备离线 AI", "先看本机配置、盘内模型和推理服务；资源齐全才可断网启动。",
                   {"检查模型文件与本地服务", "按照可用内存、算力和磁盘空间选模型",
                    "使用中文维护问题做真实推理测试，再决定默认模型"},
                   "models.inspect"),
         {"model", "offline ai", "offline"}},
        {{"安装", "装好", "软件", "codex", "Codex", "Claude", "node", "Node"},
         guidePlan("text.plan.install", "从盘内安装工具",
                   "先选择正确平台和完整资源包，安装完成后运行验证。当前可真实安装的是内置便携体检工具。",
                   {"检测系统与架构，查看盘内资源", "确认安装位置和将做的改动", "校验资源、安装并检查实际可用性"},
                   "resources.scan"),
         {"install", "software", "codex", "claude", "node"}},
        {{"慢", "卡顿", "旧电脑", "发热", "性能", "卡死", "死机", "风扇", "很卡", "满了", "空间不足", "弹窗", "广告"},
         guidePlan("text.plan.slow", "检查电脑为什么变慢", "先看内存、磁盘剩余空间和系统环境，按证据处理。",
                   {"读取硬件与磁盘信息", "检查可用资源与具体症状", "只对有证据的项目做维护，保存前后结果"},
                   "system.inspect"),
         {"slow", "lag", "old computer", "old pc", "overheat", "performance", "freez", "fan is", "loud fan", "fan noise",
          "is full", "disk full", "drive full", "out of space", "pop-up", "popup", "adware"}},
    };
    return rows;
}

}  // namespace

Json toJson(const ModelMetrics& metrics) {
    return Json{{"elapsed_ms", metrics.elapsedMs},
                {"prompt_tokens", metrics.promptTokens},
                {"completion_tokens", metrics.completionTokens}};
}

Json toJson(const Plan& plan) {
    Json json = {{"title", plan.title},
                 {"summary", plan.summary},
                 {"steps", plan.steps},
                 {"suggested_action", plan.action},
                 {"mode", plan.mode}};
    if (!plan.reply.empty()) json["reply"] = plan.reply;
    if (plan.cutAtLimit) json["cut_at_limit"] = true;
    if (plan.metrics) json["metrics"] = toJson(*plan.metrics);
    return json;
}

std::string matchingForm(std::string_view text) {
    std::string form;
    form.reserve(text.size());
    bool space = false;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        // U+3000 and U+FF01..U+FF5E are three bytes: E3 80 80, and EF BC 81..EF BD 9E.
        if (byte == 0xE3 && text.substr(i, 3) == "\xE3\x80\x80") {
            space = true, i += 3;
            continue;
        }
        if (byte == 0xEF && i + 2 < text.size()) {
            auto second = static_cast<unsigned char>(text[i + 1]), third = static_cast<unsigned char>(text[i + 2]);
            unsigned code = ((byte & 0x0Fu) << 12) | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
            if (code >= 0xFF01 && code <= 0xFF5E && (second & 0xC0) == 0x80 && (third & 0xC0) == 0x80) {
                byte = static_cast<unsigned char>(code - 0xFF01 + 0x21);
                i += 2;
            }
        }
        ++i;
        if (std::isspace(byte)) {
            space = true;
            continue;
        }
        if (space && !form.empty()) form += ' ';
        space = false;
        form += static_cast<char>(byte < 0x80 ? std::tolower(byte) : byte);
    }
    return form;
}

bool containsAny(std::string_view text, const std::vector<std::string_view>& keywords) {
    const std::string form = matchingForm(text);
    for (std::string_view keyword : keywords)
        if (form.find(matchingForm(keyword)) != std::string::npos) return true;
    return false;
}

bool containsAny(std::string_view text, const std::vector<std::string_view>& keywords,
                 const std::vector<std::string_view>& englishKeywords) {
    return containsAny(text, keywords) || containsAny(text, englishKeywords);
}

Plan guide(std::string_view message) {
    for (const GuideRow& row : guideRows())
        if (containsAny(message, row.keywords, row.english)) return row.plan;
    return guidePlan(std::string(kDefaultPlanID), "先了解这台电脑", "我会先做只读检测，确认环境后给出下一步。",
                     {"读取系统、架构、内存和磁盘信息", "检查盘内资源", "将需要改动的项目列出来，由你选择执行"},
                     "system.inspect");
}

}  // namespace tamrik
