/*
 * Sends user messages in Chinese and English to guide() and checks the plan it picks, then follows
 * such plans into JSON and into the prompt for the local model. The plan's title is more than text
 * to show: planSkill chooses the skill by it, so rewording a title can change the skill. The text
 * matching is also tested by itself, through containsAny and matchingForm, because case, width and
 * spacing must not change which plan a message gets.
 */
#include "localai/guide.h"

#include <gtest/gtest.h>

#include "localai/plan_prompt.h"

namespace tamrik {
namespace {

// A message can fit several rows, and the first one wins: the deleted photos also mention going
// online, yet get the file rescue plan. An empty message and one that fits no row both get the
// general plan.
TEST(Guide, FirstMatchingRowInTableOrder) {
    struct Case {
        std::string message;
        std::string title;
        std::string action;
    };
    const Case cases[] = {
        {"电脑蓝屏以后网络也断了", "系统与启动救援", "resources.scan"},  // row 1 is tried before row 3
        {"误删了照片，想上网找工具", "保护和找回文件", "system.inspect"},
        {"连不上wifi", "查清不能上网的原因", "network.inspect"},
        // Case, full-width forms and spaces do not matter: capitals mean the same thing.
        {"连不上WIFI", "查清不能上网的原因", "network.inspect"},
        {"连不上ＷｉＦｉ", "查清不能上网的原因", "network.inspect"},
        {"开机特别慢，要等好几分钟", "检查电脑为什么变慢", "system.inspect"},
        {"DNS 解析失败", "查清不能上网的原因", "network.inspect"},
        {"想在没网的时候用离线 AI", "准备离线 AI", "models.inspect"},
        {"帮我装好 Node", "从盘内安装工具", "resources.scan"},
        {"这台旧电脑", "检查电脑为什么变慢", "system.inspect"},
        {"", "先了解这台电脑", "system.inspect"},
        // English phrasings sit beside the Chinese ones; "boot" alone does not outrank slowness.
        {"The computer shows a blue screen and the network is down", "系统与启动救援", "resources.scan"},
        {"How should I prepare a rescue when the computer will not start?", "系统与启动救援", "resources.scan"},
        {"I lost my photos", "保护和找回文件", "system.inspect"},
        {"Wifi keeps dropping", "查清不能上网的原因", "network.inspect"},
        {"no INTERNET", "查清不能上网的原因", "network.inspect"},
        {"It takes minutes to boot up, so slow", "检查电脑为什么变慢", "system.inspect"},
        {"My laptop won't boot", "系统与启动救援", "resources.scan"},
        {"Which offline model fits?", "准备离线 AI", "models.inspect"},
        {"Please install Node", "从盘内安装工具", "resources.scan"},
        {"Slow old PC", "检查电脑为什么变慢", "system.inspect"},
        {"Please help me polish a text; I will paste it next.", "先了解这台电脑", "system.inspect"},
    };
    for (const Case& c : cases) {
        Plan plan = guide(c.message);
        EXPECT_EQ(plan.title, c.title) << c.message;
        EXPECT_EQ(plan.action, c.action) << c.message;
        EXPECT_EQ(plan.mode, "guide") << c.message;
        EXPECT_EQ(plan.steps.size(), 3u) << c.message;
        EXPECT_TRUE(plan.reply.empty());
        // Reply and metrics stay empty in a plan that comes straight from guide().
        EXPECT_FALSE(plan.metrics);
    }
}

TEST(Guide, PlansAreWrittenInFieldOrderWithReplyAndMetricsOnlyWhenPresent) {
    Plan plan = guide("旧电脑");
    // Compared as text to fix the field order and to show that reply and metrics are left out, not
    // written as empty or null.
    EXPECT_EQ(replyJson(toJson(plan)),
              "{\"title\":\"检查电脑为什么变慢\",\"summary\":\"先看内存、磁盘剩余空间和系统环境，按证据处理。\","
              "\"steps\":[\"读取硬件与磁盘信息\",\"检查可用资源与具体症状\",\"只对有证据的项目做维护，保存前后结果\"],"
              "\"suggested_action\":\"system.inspect\",\"mode\":\"guide\"}\n");
    plan.mode = "local-model";
    plan.reply = "回答";
    // The values are given by position: elapsed time, prompt tokens, completion tokens. Three
    // different numbers make a swap visible.
    plan.metrics = ModelMetrics{1500, 210, 32};
    Json json = toJson(plan);
    EXPECT_EQ(json["reply"], "回答");
    EXPECT_EQ(json["metrics"], (Json{{"elapsed_ms", 1500}, {"prompt_tokens", 210}, {"completion_tokens", 32}}));
    // back() is the last field in written order; with keys sorted by name it would be the title.
    EXPECT_EQ(json.back(), json["metrics"]);
}

TEST(Guide, ContainsAny) {
    EXPECT_TRUE(containsAny("电脑很卡顿", {"慢", "卡顿"}));
    // Half a keyword is no match: the text has 卡 but not 卡顿.
    EXPECT_FALSE(containsAny("电脑很卡", {"慢", "卡顿"}));
    EXPECT_FALSE(containsAny("anything", {}));
    EXPECT_TRUE(containsAny("Startup items", {"启动项"}, {"startup"}));
    EXPECT_TRUE(containsAny("my startup items", {"启动项"}, {"startup"}));
    EXPECT_TRUE(containsAny("STARTUP", {"启动项"}, {"startup"}));
    // The text is folded before the search, so "C盘  满了" with two spaces becomes "c盘 满了" and
    // matches.
    EXPECT_TRUE(containsAny("C盘  满了", {"c盘 满了"}));
}

TEST(Guide, MatchingFormFoldsCaseFullWidthFormsAndSpaces) {
    EXPECT_EQ(matchingForm("  Ｗｉ－Ｆｉ\u3000IS\t\n DOWN "), "wi-fi is down");
    EXPECT_EQ(matchingForm("上不了网！"), "上不了网!");
    // These are the first two of the three bytes that a full-width letter takes in UTF-8, so the
    // folding must check the length before it looks at the third.
    EXPECT_EQ(matchingForm("\xEF\xBC"), "\xEF\xBC");  // a cut character stays as it was
    EXPECT_EQ(matchingForm(""), "");
}

TEST(PlanPrompt, SystemDescriptionAndMemory) {
    struct Case {
        SystemInfo info;
        std::string line;
    };
    // Sizes are divided by 2^30 and shown with one decimal: 8500000000 / 1073741824 is about 7.92,
    // hence 7.9. Without a version the raw system name is joined to the architecture; with one,
    // linux and darwin get their display names and an unknown system keeps its own.
    const Case cases[] = {
        {{.os = "windows", .arch = "amd64", .memoryBytes = 17179869184ull}, "系统 windows/amd64，总内存 16.0 GiB。"},
        {{.os = "linux", .osVersion = "Debian GNU/Linux 12", .arch = "amd64", .memoryBytes = 8500000000ull},
         "系统 Linux Debian GNU/Linux 12 / amd64，总内存 7.9 GiB。"},
        {{.os = "darwin", .osVersion = "14.5", .arch = "arm64", .memoryBytes = 0},
         "系统 macOS 14.5 / arm64，总内存 0.0 GiB。"},
        {{.os = "plan9", .osVersion = "4", .arch = "386", .memoryBytes = 1610612736ull},
         "系统 plan9 4 / 386，总内存 1.5 GiB。"},
    };
    for (const Case& c : cases) {
        std::string prompt = planPrompt(c.info, guide(""), "");
        // The leading line break and the sentence that follows pin the description to the start of
        // its line with nothing added after it.
        EXPECT_NE(prompt.find("\n真实检测：" + c.line + "总内存不是当前空闲内存。"), std::string::npos) << prompt;
    }
}

TEST(PlanPrompt, SixPiecesOneALine) {
    Plan plan = guide("网络");
    std::string prompt = planPrompt({.os = "windows", .arch = "amd64", .memoryBytes = 17179869184ull}, plan,
                                    withoutCodeSpans("先点 `network.inspect` 或 `system.inspect`；未配对的 ` 保留"));
    EXPECT_EQ(
        prompt,
        "你是Tamrik的维护说明助手。把下方已审核步骤解释给普通用户，使用不超过三句的简洁中文。只解释这些步骤，"
        "不添加新操作，不给命令或代码，不提接口名称。不要声称已经修好或已经查出原因。\n"
        "真实检测：系统 windows/amd64，总内存 16.0 GiB。总内存不是当前空闲内存。体检按钮可读取系统、架构、总内存和"
        "磁盘剩余空间；不能读取进程、温度或 SMART，不能判断病毒。网络按钮只查看网卡与地址。\n"
        "已审核步骤：查看启用的网卡与地址；结合故障区分网络连接、DNS、代理和目标服务；修改前保存原配置，修复后验证同一"
        "个问题。\n"
        "参考维护经验：\n"
        "先点 对应的检测按钮 或 对应的检测按钮；未配对的 ` 保留\n"
        "最后提醒用户点击页面下方的下一步按钮开始检测。");
}

TEST(PlanPrompt, SkillChosenByTitle) {
    // 断网 leads to the local model skill and not to the network one, unlike DNS. 你好 ends at the
    // same skill as 慢.
    const std::pair<std::string, std::string> cases[] = {
        {"蓝屏", "pc-boot-recovery"}, {"误删", "pc-data-rescue"},     {"DNS", "pc-network-care"},
        {"断网", "pc-local-model"},   {"安装", "pc-offline-install"}, {"慢", "pc-triage"},
        {"你好", "pc-triage"},
    };
    for (const auto& [message, skill] : cases)
        EXPECT_EQ(planSkill(guide(message).title), skill) << message;
}

}  // namespace
}  // namespace tamrik
