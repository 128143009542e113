/*
 * Builds the system message with which a local model explains a maintenance plan. planPrompt joins
 * fixed wording with the system description, memory, plan steps, skill text and findings. Choosing
 * the skill and replacing its code spans are separate calls for the caller, because planPrompt
 * inserts the skill text as given.
 */
#include "localai/plan_prompt.h"

#include <cstdio>
#include <map>
#include <regex>

namespace tamrik {

std::string systemDescription(const SystemInfo& info) {
    if (info.osVersion.empty()) return info.os + "/" + info.arch;
    static const std::map<std::string, std::string> names = {
        {"darwin", "macOS"}, {"linux", "Linux"}, {"windows", "Windows"}};
    auto name = names.find(info.os);
    // An os name outside the table is shown unchanged, so a new platform still gets a usable
    // description.
    return (name == names.end() ? info.os : name->second) + " " + info.osVersion + " / " + info.arch;
}

std::string planSkill(const std::string& title) {
    static const std::map<std::string, std::string> skills = {
        {"准备离线 AI", "pc-local-model"},         {"从盘内安装工具", "pc-offline-install"},
        {"保护和找回文件", "pc-data-rescue"},      {"系统与启动救援", "pc-boot-recovery"},
        {"查清不能上网的原因", "pc-network-care"},
    };
    auto skill = skills.find(title);
    // Titles must match exactly; any other title, an empty one included, gets the general skill.
    return skill == skills.end() ? "pc-triage" : skill->second;
}

std::string withoutCodeSpans(const std::string& skill) {
    // The class also matches line breaks, so one span may cover several lines. It needs at least
    // one character, so "``" alone is left as it is.
    static const std::regex span("`[^`]+`");
    return std::regex_replace(skill, span, "对应的检测按钮");
}

namespace {

std::string measuredFindings(const std::vector<std::string>& findings) {
    // Returning nothing here keeps the prompt free of a findings heading with no findings under
    // it.
    if (findings.empty()) return {};
    std::string list;
    for (const std::string& finding : findings) list += (list.empty() ? "" : "；") + finding;
    return "本轮检测的结论（先用一句话说明最要紧的一条）：" + list + "\n";
}

}  // namespace

std::string planPrompt(const SystemInfo& info, const Plan& plan, std::string_view skill,
                       const std::vector<std::string>& findings) {
    char gib[64];
    // The factor is 2 to the power of -30, bytes to GiB: 8589934592 bytes print as "8.0".
    std::snprintf(gib, sizeof gib, "%.1f", static_cast<double>(info.memoryBytes) * 9.313225746154785e-10);
    std::string steps;
    for (const std::string& step : plan.steps)
        steps += (steps.empty() ? "" : "；") + step;
    return "你是Tamrik的维护说明助手。把下方已审核步骤解释给普通用户，使用不超过三句的简洁中文。只解释这些步骤，"
           "不添加新操作，不给命令或代码，不提接口名称。不要声称已经修好或已经查出原因。\n"
           "真实检测：系统 " +
           systemDescription(info) + "，总内存 " + gib +
           " GiB。总内存不是当前空闲内存。体检按钮可读取系统、架构、总内存和磁盘剩余空间；不能读取进程、温度或 SMART，"
           "不能判断病毒。网络按钮只查看网卡与地址。\n"
           "已审核步骤：" +
           steps +
           "。\n"
           "参考维护经验：\n" +
           std::string(skill) + "\n" + measuredFindings(findings) +
           "最后提醒用户点击页面下方的下一步按钮开始检测。";
}

}  // namespace tamrik
