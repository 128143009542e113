#include "chat/guide_engine.h"

#include <gtest/gtest.h>

#include "chat/agent_hook.h"
#include "fake_actions.h"
#include "localai/local_services.h"

namespace tamrik {
namespace {

const std::string kHelp =
    "本盘命令：/启动项 /体检 /网络 /驱动 /工具 /资源 /进程 /模型 /报告 /安装 /救援。"
    "它们调用真实维护动作，可在专业模式查看结果。这里不是任意系统命令终端。";
const std::string kRescue =
    "如果电脑无法进入系统，需要从独立的 WinPE 或 Linux 救援环境启动。先备份重要数据，再辨认目标磁盘。"
    "当前程序不写引导、不重装；资源页可查看已准备的镜像。格式化成 exFAT 本身不会让 U 盘可启动。";

// What one message did to a fresh conversation.
struct Outcome {
    std::string error;
    std::vector<std::string> ran;
    std::vector<std::string> roles;
    std::string lastText;
    std::vector<std::string> proposed;  // actions of the pending proposals, in order
};

Outcome outcomeOf(const Expected<void>& result, const testing::FakeActions& fake, const ChatSession& session) {
    Outcome outcome{result ? "" : result.error().message, fake.ran, testing::roles(session), "", {}};
    if (!session.messages.empty()) outcome.lastText = session.messages.back().text;
    for (const Proposal& proposal : session.pending) outcome.proposed.push_back(proposal.action);
    return outcome;
}

void expectOutcome(const Outcome& actual, const Outcome& expected) {
    EXPECT_EQ(actual.error, expected.error);
    EXPECT_EQ(actual.ran, expected.ran);
    EXPECT_EQ(actual.roles, expected.roles);
    if (!expected.lastText.empty()) {
        EXPECT_EQ(actual.lastText, expected.lastText);
    }
    EXPECT_EQ(actual.proposed, expected.proposed);
}

TEST(RunSlash, CommandsRunFixedActionsProposeOrAnswerFixedTexts) {
    const std::string openHint = "请选择工具集合中的打开按钮";
    struct Case {
        std::string message;
        Outcome expected;
    };
    const std::vector<Case> cases = {
        {"/体检 顺便看看网络", {"", {"system.inspect"}, {"action"}, "电脑体检 · 实际执行完成", {}}},
        {"/inspect", {"", {"system.inspect"}, {"action"}, "", {}}},
        {"/网络", {"", {"network.diagnose"}, {"action"}, "", {}}},
        {"/drivers", {"", {"drivers.inspect"}, {"action"}, "", {}}},
        {"/INSPECT", {"", {}, {"assistant"}, kHelp, {}}},
        {"/ 体检", {"", {}, {"assistant"}, kHelp, {}}},
        {"/unknown", {"", {}, {"assistant"}, kHelp, {}}},
        {"/救援", {"", {}, {"assistant"}, kRescue, {}}},
        {"/rescue now", {"", {}, {"assistant"}, kRescue, {}}},
        {"/报告", {"", {}, {"proposal"}, "保存一份新的本盘体检报告", {"report.create"}}},
        {"/install", {"", {}, {"proposal"}, "", {"tools.install"}}},
        {"/open", {openHint, {}, {}, "", {}}},
        {"/open task-manager event-viewer", {openHint, {}, {}, "", {}}},
        {"/open windirstat", {"此工具没有受控启动适配；未执行", {}, {}, "", {}}},
        {"/打开　device-manager",
         {"", {}, {"proposal"}, "打开「Windows 设备管理器」。仅启动工具，不自动清理、卸载或安装驱动。", {"tools.launch"}}},
        {"/模型", {"模型服务未响应", {"models.inspect"}, {}, "", {}}},
        // The English forms.
        {"/startup", {"", {"startup.inspect"}, {"action"}, "", {}}},
        {"/check", {"", {"system.inspect"}, {"action"}, "", {}}},
        {"/processes", {"", {"processes.inspect"}, {"action"}, "", {}}},
        {"/network", {"", {"network.diagnose"}, {"action"}, "", {}}},
        {"/tools", {"", {"tools.catalog"}, {"action"}, "", {}}},
        {"/resources", {"", {"resources.scan"}, {"action"}, "", {}}},
        {"/models", {"模型服务未响应", {"models.inspect"}, {}, "", {}}},
        {"/report", {"", {}, {"proposal"}, "", {"report.create"}}},
        {"/help", {"", {}, {"assistant"}, kHelp, {}}},
        {"/Check", {"", {}, {"assistant"}, kHelp, {}}},
    };
    testing::TempDrive drive;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        testing::FakeActions fake;
        fake.failing["models.inspect"] = "模型服务未响应";
        ChatSession session = testing::sessionWith(fake);
        auto result = runSlash(Context::background(), drive.root(), session, c.message);
        expectOutcome(outcomeOf(result, fake, session), c.expected);
    }
}

TEST(RunSlash, TheSameProposalTwiceStaysOneAndTwoToolsMakeTwo) {
    testing::TempDrive drive;
    testing::FakeActions fake;
    ChatSession session = testing::sessionWith(fake);
    for (const char* message : {"/报告", "/report", "/open task-manager", "/open task-manager", "/open event-viewer"})
        ASSERT_TRUE(runSlash(Context::background(), drive.root(), session, message));
    ASSERT_EQ(session.pending.size(), 3u);
    EXPECT_EQ(session.pending[0].input, Json::object());
    EXPECT_EQ(session.pending[1].input, (Json{{"tool_id", "task-manager"}}));
    EXPECT_EQ(session.pending[2].input, (Json{{"tool_id", "event-viewer"}}));
    EXPECT_EQ(testing::roles(session),
              (std::vector<std::string>{"proposal", "assistant", "proposal", "assistant", "proposal"}));
}

TEST(RunSlash, AToolThisComputerLacksIsAnsweredAndNeverProposed) {
    testing::TempDrive drive;
    testing::FakeActions fake;
    fake.actions.toolPresent = [](const std::string& id) { return id != "device-manager"; };
    ChatSession session = testing::sessionWith(fake);
    ASSERT_TRUE(runSlash(Context::background(), drive.root(), session, "/打开 device-manager"));
    EXPECT_TRUE(session.pending.empty());
    EXPECT_EQ(testing::roles(session), (std::vector<std::string>{"assistant"}));
    EXPECT_EQ(session.messages.back().text, "这台电脑没有「Windows 设备管理器」，不能打开；未执行。");
    ASSERT_TRUE(runSlash(Context::background(), drive.root(), session, "/打开 task-manager"));
    EXPECT_EQ(session.pending.size(), 1u);
}

TEST(LocalConversation, KeywordActionsProposalsAndTheGuidesAnswer) {
    const std::string measured = "已完成上方只读检测。维护向导可继续调用本盘动作；判断根因还需要结合具体症状。\n";
    struct Case {
        std::string engine;
        std::string message;
        Outcome expected;
        std::string failing = {};  // an action that fails with "网络不可用"
    };
    const std::vector<Case> cases = {
        {"guide", "电脑很慢，网络也不好",
         {"", {"system.inspect", "network.diagnose"}, {"action", "action", "assistant"},
          measured + "先检查网卡和地址信息，再区分 DNS、代理和服务问题。", {}}},
        {"guide", "你好",
         {"", {}, {"assistant"},
          "维护向导（未调用大模型）：我会先做只读检测，确认环境后给出下一步。\n"
          "读取系统、架构、内存和磁盘信息；检查盘内资源；将需要改动的项目列出来，由你选择执行",
          {}}},
        {"anything", "开机自启太多，进程占用高，盘里有什么工具",
         {"", {"startup.inspect", "processes.inspect", "resources.scan"}, {"action", "action", "action", "assistant"}, "",
          {}}},
        {"guide", "请安装并保存一份记录",
         {"", {}, {"proposal", "proposal", "assistant"}, "", {"report.create", "tools.install"}}},
        {"guide", "体检后写报告，再看网络",
         {"网络不可用", {"system.inspect", "network.diagnose"}, {"action"}, "", {}},
         "network.diagnose"},
        {"pico", "电脑很慢，帮我保存报告", {"此构建没有 PicoClaw，可切换Tamrik云直连", {}, {}, "", {}}},
        // The English starter buttons and English keywords.
        {"guide", "Please check my startup items and tell me which ones I could turn off.",
         {"", {"startup.inspect"}, {"action", "assistant"}, "", {}}},
        {"guide", "Please check my network adapters, drivers, DNS and whether the Tamrik cloud is reachable.",
         {"", {"network.diagnose"}, {"action", "assistant"}, measured + "先检查网卡和地址信息，再区分 DNS、代理和服务问题。", {}}},
        {"guide", "Please help me polish a text; I will paste it next.", {"", {}, {"assistant"}, "", {}}},
        {"guide", "How should I prepare a rescue when the computer will not start?",
         {"", {"system.inspect"}, {"action", "assistant"},
          measured + "先确认能否进入系统，备份重要资料，再选择匹配的救援环境。此预览版提供方案，不执行分区、格式化或重装。", {}}},
        {"guide", "Slow computer, high CPU usage, which processes lag? Install the check tool and save a report",
         {"", {"system.inspect", "processes.inspect", "resources.scan"},
          {"action", "action", "action", "proposal", "proposal", "assistant"}, "", {"report.create", "tools.install"}}},
    };
    testing::TempDrive drive;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine + ": " + c.message);
        testing::FakeActions fake;
        if (!c.failing.empty()) fake.failing[c.failing] = "网络不可用";
        ChatSession session = testing::sessionWith(fake, c.engine);
        auto result = localConversation(Context::background(), drive.root(), session, c.message, Json::object());
        expectOutcome(outcomeOf(result, fake, session), c.expected);
    }
}

TEST(LocalConversation, ThePicoEngineAnswersThroughTheHookInTheRequestedLanguage) {
    testing::TempDrive drive;
    testing::FakeActions fake;
    std::string language;
    picoConversationHook = [&](const Context&, const std::filesystem::path&, ChatSession& session,
                               const std::string& message, const std::string& replyLanguage) -> Expected<std::string> {
        language = replyLanguage;
        EXPECT_TRUE(appendAction(session, "system.inspect", Json::object()));
        return "agent: " + message;
    };
    ChatSession session = testing::sessionWith(fake, "pico");
    auto result = localConversation(Context::background(), drive.root(), session, "电脑很慢", Json{{"locale", "en"}});
    picoConversationHook = nullptr;
    ASSERT_TRUE(result);
    EXPECT_EQ(language, "en");
    EXPECT_TRUE(fake.ran.empty());  // no keyword actions for the agent
    EXPECT_EQ(testing::roles(session), (std::vector<std::string>{"action", "assistant"}));
    EXPECT_EQ(session.messages.back().text, "agent: 电脑很慢");
}

TEST(LocalConversation, TheLocalEngineHasAModelOfThisComputerExplainThePlan) {
    testing::TempDrive drive;
    testing::FakeActions fake;
    {  // nothing serves and the drive carries no model runtime
        testing::LocalBackendPorts ports;
        ChatSession session = testing::sessionWith(fake, "local");
        auto result = localConversation(Context::background(), drive.root(), session, "电脑很慢", Json::object());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "本盘离线模型尚未备齐或启动；可切换维护向导");
        EXPECT_EQ(testing::roles(session), (std::vector<std::string>{"action"}));
    }
    testing::StandIn ollama("ollama_standin", {"--models", "qwen3:0.6b", "--reply", "先看内存。"});
    ASSERT_NE(ollama.port(), 0);
    testing::LocalBackendPorts ports(ollama.port());
    ChatSession session = testing::sessionWith(fake, "local");
    ASSERT_TRUE(localConversation(Context::background(), drive.root(), session, "电脑很慢", Json::object()));
    EXPECT_EQ(testing::roles(session), (std::vector<std::string>{"action", "assistant"}));
    EXPECT_EQ(session.messages.back().text, "先看内存。\n\n这是本地小模型的说明，需结合上方实测结果判断。");
}

// An answer that reached the token limit stops mid-sentence; the saved message says so in words
// of its own id, so that the English page says it too.
TEST(LocalConversation, AnAnswerCutAtTheTokenLimitSaysSo) {
    testing::TempDrive drive;
    testing::FakeActions fake;
    testing::StandIn ollama("ollama_standin", {"--models", "m", "--reply", "先看内存，再", "--stream-fault", "length"});
    ASSERT_NE(ollama.port(), 0);
    testing::LocalBackendPorts ports(ollama.port());
    ChatSession session = testing::sessionWith(fake, "local");
    ASSERT_TRUE(localConversation(Context::background(), drive.root(), session, "请看看", Json::object()));
    const ChatMessage& answer = session.messages.back();
    EXPECT_EQ(answer.text, "先看内存，再\n\n（回答达到长度上限，到此截断。）这是本地小模型的说明，需结合上方实测结果判断。");
    EXPECT_EQ(answer.textID, "text.guide.local_model_cut");
    EXPECT_EQ(answer.textArgs, (MessageArgs{{"reply", "先看内存，再"}}));
}

}  // namespace
}  // namespace tamrik
