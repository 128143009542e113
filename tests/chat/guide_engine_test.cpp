#include "chat/guide_engine.h"

#include <gtest/gtest.h>

#include <map>

#include "chat/agent_hook.h"
#include "fake_actions.h"
#include "localai/local_services.h"

namespace tamrik {
namespace {

// Expected both for /help and for any command in the table that is not recognised, so an unknown
// command is a successful turn with an assistant message and not an error.
const std::string kHelp =
    "本盘命令：/启动项 /体检 /网络 /驱动 /工具 /资源 /进程 /模型 /报告 /安装 /救援。"
    "它们调用真实维护动作，可在专业模式查看结果。这里不是任意系统命令终端。";
const std::string kRescue =
    "如果电脑无法进入系统，需要从独立的 WinPE 或 Linux 救援环境启动。先备份重要数据，再辨认目标磁盘。"
    "当前程序不写引导、不重装；资源页可查看已准备的镜像。格式化成 exFAT 本身不会让 U 盘可启动。";

// What one message did to a fresh conversation.
struct Outcome {
    // Empty means that the turn succeeded; a failed turn puts its error message here.
    std::string error;
    // Holds an action even when it failed, because the fake records the id before it looks up the
    // failure. A failed check therefore shows up here but adds no "action" entry to the roles.
    std::vector<std::string> ran;
    std::vector<std::string> roles;
    std::string lastText;
    std::vector<std::string> proposed;  // actions of the pending proposals, in order
};

// Flattens the result and the state after the turn into copies, so the Outcome doesn't depend on
// the session or the fake. The last text stays empty when the turn added no message, as after a
// refused command.
Outcome outcomeOf(const Expected<void>& result, const testing::FakeActions& fake, const ChatSession& session) {
    Outcome outcome{result ? "" : result.error().message, fake.ran, testing::roles(session), "", {}};
    if (!session.messages.empty()) outcome.lastText = session.messages.back().text;
    for (const Proposal& proposal : session.pending) outcome.proposed.push_back(proposal.action);
    return outcome;
}

// An empty expected lastText means "not checked", so a row can leave out a long text. The other
// four fields are compared exactly, including order, and an empty error there demands success.
void expectOutcome(const Outcome& actual, const Outcome& expected) {
    EXPECT_EQ(actual.error, expected.error);
    EXPECT_EQ(actual.ran, expected.ran);
    EXPECT_EQ(actual.roles, expected.roles);
    if (!expected.lastText.empty()) {
        EXPECT_EQ(actual.lastText, expected.lastText);
    }
    EXPECT_EQ(actual.proposed, expected.proposed);
}

// Each row gives the message and the whole Outcome. Read-only commands run at once and add an
// "action" message, writes such as /报告 only add a proposal and run nothing, and refused commands
// return an error and add no message.
TEST(RunSlash, CommandsRunFixedActionsProposeOrAnswerFixedTexts) {
    // The same refusal covers /open without a tool and /open with two tools: exactly one id is
    // accepted, and extra words are not ignored as they are after /体检.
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
        // A new fake and session for each row keep recorded calls and pending proposals from
        // leaking into the next one. The session holds a pointer to fake.actions, so the fake is
        // declared first and outlives it.
        testing::FakeActions fake;
        // Set for every row but felt only by /模型 and /models, whose rows expect the error text,
        // the recorded call and no message.
        fake.failing["models.inspect"] = "模型服务未响应";
        ChatSession session = testing::sessionWith(fake);
        auto result = runSlash(Context::background(), drive, session, c.message);
        expectOutcome(outcomeOf(result, fake, session), c.expected);
    }
}

// Duplicates are recognised by action and input, not by the words typed: /报告 and /report both mean
// report.create with an empty input, so the second adds no proposal. The two launches share an
// action but differ in tool_id, so both stay. Five messages thus leave three pending proposals.
TEST(RunSlash, TheSameProposalTwiceStaysOneAndTwoToolsMakeTwo) {
    testing::TempDrive drive;
    testing::FakeActions fake;
    ChatSession session = testing::sessionWith(fake);
    for (const char* message : {"/报告", "/report", "/open task-manager", "/open task-manager", "/open event-viewer"})
        ASSERT_TRUE(runSlash(Context::background(), drive, session, message));
    // Stops the test here on a wrong count, since the next lines index the first three entries.
    ASSERT_EQ(session.pending.size(), 3u);
    EXPECT_EQ(session.pending[0].input, Json::object());
    EXPECT_EQ(session.pending[1].input, (Json{{"tool_id", "task-manager"}}));
    EXPECT_EQ(session.pending[2].input, (Json{{"tool_id", "event-viewer"}}));
    // A repeated request is still answered: the second and fourth messages get an assistant
    // message in place of a second proposal.
    EXPECT_EQ(testing::roles(session),
              (std::vector<std::string>{"proposal", "assistant", "proposal", "assistant", "proposal"}));
}

// A missing tool gives a successful turn with an explanation, unlike an unknown tool id such as
// windirstat, which is an error. The second command shows that the presence test is made for each
// tool and doesn't block the others.
TEST(RunSlash, AToolThisComputerLacksIsAnsweredAndNeverProposed) {
    testing::TempDrive drive;
    testing::FakeActions fake;
    // The session keeps a pointer to these actions and no copy, so a predicate set here is the one
    // that the command consults.
    fake.actions.toolPresent = [](const std::string& id) { return id != "device-manager"; };
    ChatSession session = testing::sessionWith(fake);
    ASSERT_TRUE(runSlash(Context::background(), drive, session, "/打开 device-manager"));
    EXPECT_TRUE(session.pending.empty());
    EXPECT_EQ(testing::roles(session), (std::vector<std::string>{"assistant"}));
    EXPECT_EQ(session.messages.back().text, "这台电脑没有「Windows 设备管理器」，不能打开；未执行。");
    ASSERT_TRUE(runSlash(Context::background(), drive, session, "/打开 task-manager"));
    EXPECT_EQ(session.pending.size(), 1u);
}

// Free text is matched by keywords, and one message can start several checks. A successful turn
// adds the checks first, then the proposals, then one assistant message that closes it.
TEST(LocalConversation, KeywordActionsProposalsAndTheGuidesAnswer) {
    // The fake actions answer with no shape the rules read.
    const std::string unread = "上方检测已完成，但没有可判断的读数。请描述具体现象：什么时候出现、正在做什么。";
    const std::string triage = "维护向导（未调用大模型）：我还不清楚遇到了什么问题。请选一个最接近的情况，"
                               "我会先做对应的只读检查；也可以直接描述现象。";
    struct Case {
        std::string engine;
        std::string message;
        Outcome expected;
        std::string failing = {};  // an action that fails with "网络不可用"
    };
    // The order is the engine's and not the message's: "请安装并保存一份记录" names the installation first,
    // yet report.create is proposed before tools.install. In the failing row system.inspect keeps
    // its message, network.diagnose fails, and the turn ends there, so the requested report is not
    // proposed either. An unknown engine name behaves like the guide, while pico without a hook is
    // refused before any check runs.
    const std::vector<Case> cases = {
        {"guide", "电脑很慢，网络也不好",
         {"", {"system.inspect", "processes.inspect", "network.diagnose"}, {"action", "action", "action", "assistant"},
          unread, {}}},
        {"guide", "你好", {"", {}, {"assistant"}, triage, {}}},
        {"anything", "开机自启太多，进程占用高，盘里有什么工具",
         {"", {"startup.inspect", "processes.inspect", "resources.scan"}, {"action", "action", "action", "assistant"}, "",
          {}}},
        {"guide", "请安装并保存一份记录",
         {"", {}, {"proposal", "proposal", "assistant"},
          "维护向导（未调用大模型）：先选择正确平台和完整资源包，安装完成后运行验证。当前可真实安装的是内置便携体检工具。\n"
          "检测系统与架构，查看盘内资源；确认安装位置和将做的改动；校验资源、安装并检查实际可用性",
          {"report.create", "tools.install"}}},
        {"guide", "体检后写报告，再看网络",
         {"网络不可用", {"system.inspect", "network.diagnose"}, {"action"}, "", {}},
         "network.diagnose"},
        {"pico", "电脑很慢，帮我保存报告", {"此构建没有 PicoClaw，可切换Tamrik云直连", {}, {}, "", {}}},
        // The English starter buttons and English keywords.
        {"guide", "Please check my startup items and tell me which ones I could turn off.",
         {"", {"startup.inspect"}, {"action", "assistant"}, "", {}}},
        {"guide", "Please check my network adapters, drivers, DNS and whether the Tamrik cloud is reachable.",
         {"", {"network.diagnose", "drivers.inspect"}, {"action", "action", "assistant"}, unread, {}}},
        {"guide", "Please help me polish a text; I will paste it next.", {"", {}, {"assistant"}, triage, {}}},
        {"guide", "How should I prepare a rescue when the computer will not start?",
         {"", {"system.inspect"}, {"action", "assistant"}, unread, {}}},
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
        // The empty options carry no locale, and the expected texts are Chinese even for English
        // messages: the reply language doesn't follow the language of the message.
        auto result = localConversation(Context::background(), drive, session, c.message, Json::object());
        expectOutcome(outcomeOf(result, fake, session), c.expected);
    }
}

// Checks that answer in the real shapes, as this computer would.
struct MeasuredActions {
    // Result by action id. An id without an entry still succeeds, with an empty object, so a test
    // fills in only the checks whose readings matter.
    std::map<std::string, Json> answers;
    // The run lambda captures this, so the object must stay where it was created: a copy would
    // still read the answers of the original.
    ChatActions actions{
        .run = [this](const Context&, Drive&, const std::string& id, const Json&) -> Expected<Json> {
            return answers.contains(id) ? answers[id] : Json::object();
        },
        .name = [](const std::string& id) { return id == "processes.inspect" ? std::string("进程检查") : id; },
    };
};

// Covers both ends of the rules: a reading bad enough to be named, and readings that rule causes
// out. Each block has its own actions and session, so the findings of the first can't colour the
// second.
TEST(LocalConversation, TheGuideReadsTheFindingsAndOffersTheNextStep) {
    constexpr std::uint64_t kGiB = 1073741824;
    // 124 of 200 GiB are used, or 62%, which the rules count as normal. In the first block this is
    // the "1 项正常" beside the memory problem.
    Json roomyDisk = Json::array({Json{{"path", "C:\\"}, {"size_bytes", 200 * kGiB}, {"free_bytes", 76 * kGiB}}});
    testing::TempDrive drive;
    {  // busy memory: the worst finding is named, with its number, and its next step is offered
        MeasuredActions measured;
        measured.answers["system.inspect"] =
            Json{{"memory_bytes", 8 * kGiB}, {"available_memory_bytes", kGiB / 2}, {"volumes", roomyDisk}};
        ChatSession session{.id = "20250101-000000-000000000001", .engine = "guide", .actions = &measured.actions};
        ASSERT_TRUE(localConversation(Context::background(), drive, session, "内存不够用", Json::object()));
        ASSERT_EQ(testing::roles(session), (std::vector<std::string>{"action", "assistant"}));
        // The findings are stored on the action message that produced them, one for memory and one
        // for the volume, with the problem in front.
        EXPECT_EQ(session.messages[0].findings.size(), 2u);
        EXPECT_EQ(session.messages[0].findings[0]["severity"], "problem");
        const ChatMessage& answer = session.messages.back();
        // 7.5 of 8 GiB are in use, which is 93.75%; the text shows 93%, so the share is cut and
        // not rounded.
        EXPECT_EQ(answer.text,
                  "我读了上方的检测结果：1 项问题，0 项需要留意，1 项正常。最要紧的是："
                  "内存已用 93%（共 8.0 GB）：几乎用完，电脑会因此明显变慢。");
        // The next step is offered as a choice with everything needed to start it: the action, its
        // input and a label. The label comes from the name callback of the actions, not from the
        // engine.
        EXPECT_EQ(answer.choices, (Json::array({Json{{"next", {{"action", "processes.inspect"}, {"input", Json::object()},
                                                                {"name", "进程检查"}}}}})));
    }
    {  // memory at 10 % and a roomy disk rule those causes out, and the slow row's next check is offered
        MeasuredActions measured;
        // 14.4 of 16 GiB are free, so 1.6 GiB or 10% are used. The product is a floating-point
        // number, so the rules must read a byte count in that form too.
        measured.answers["system.inspect"] =
            Json{{"memory_bytes", 16 * kGiB}, {"available_memory_bytes", 14.4 * kGiB}, {"volumes", roomyDisk}};
        measured.answers["processes.inspect"] =
            Json{{"processes", Json::array({Json{{"pid", 4}, {"name", "explorer"}, {"memory_bytes", 200000000}}})}};
        ChatSession session{.id = "20250101-000000-000000000001", .engine = "guide", .actions = &measured.actions};
        ASSERT_TRUE(localConversation(Context::background(), drive, session, "my computer is slow", Json::object()));
        const ChatMessage& answer = session.messages.back();
        EXPECT_EQ(answer.textID, "text.guide.all_fine");
        // Only this sentence is searched for, because the answer may hold more than the memory
        // reading; the textID above pins which kind of answer it is.
        EXPECT_NE(answer.text.find("内存只用了 10%（共 16.0 GB）：内存不是原因。"), std::string::npos);
        ASSERT_EQ(answer.choices.size(), 1u);
        EXPECT_EQ(answer.choices[0]["next"]["action"], "startup.inspect");
    }
}

// The small model explains what was measured: the findings of the turn's checks are in its prompt.
TEST(LocalConversation, TheLocalModelIsToldWhatTheChecksFound) {
    constexpr std::uint64_t kGiB = 1073741824;
    testing::TempDrive drive;
    testing::StandIn llama = testing::startLlamaStandIn(drive, "Qwen3.5-0.8B-Q4_0");
    ASSERT_NE(llama.port(), 0);
    testing::LocalBackendPorts ports;
    bundledServer(drive).publish({llama.url(), testing::kStandInKey});
    MeasuredActions measured;
    // Without volumes, memory is the only source of a finding here, so the prompt has exactly one
    // conclusion to carry.
    measured.answers["system.inspect"] =
        Json{{"memory_bytes", 8 * kGiB}, {"available_memory_bytes", kGiB / 2}, {"volumes", Json::array()}};
    ChatSession session{.id = "20250101-000000-000000000001", .engine = "local", .actions = &measured.actions};
    ASSERT_TRUE(localConversation(Context::background(), drive, session, "内存不够用", Json::object()));

    std::vector<Json> received = testing::recordedLines(drive / "runtime/engine/standin-received.txt");
    // back() on an empty list would be undefined, so a turn that never reached the server must
    // stop the test here.
    ASSERT_FALSE(received.empty());
    // The record stores the request body as a string inside its own JSON, hence the second parse.
    // The last record is used because earlier ones may belong to other requests.
    Json body = Json::parse(received.back()["body"].get<std::string>());
    std::string prompt = body["messages"][0]["content"];
    // The searched text runs on into "最后提醒", so it also proves that no further finding stands
    // between the conclusion and the reminder.
    EXPECT_NE(prompt.find("本轮检测的结论（先用一句话说明最要紧的一条）：内存已用 93%（共 8.0 GB）：几乎用完，电脑会因此明显变慢。\n"
                          "最后提醒"),
              std::string::npos)
        << prompt;
}

// With a hook in place, the pico engine leaves the whole turn to it: the string returned becomes
// the assistant message, and the locale option arrives as the reply language.
TEST(LocalConversation, ThePicoEngineAnswersThroughTheHookInTheRequestedLanguage) {
    testing::TempDrive drive;
    testing::FakeActions fake;
    std::string language;
    picoConversationHook = [&](const Context&, Drive&, ChatSession& session,
                               const std::string& message, const std::string& replyLanguage) -> Expected<std::string> {
        language = replyLanguage;
        // Adds the action message straight to the session without going through the fake's run,
        // which is why the roles show an action while fake.ran stays empty.
        EXPECT_TRUE(appendAction(session, "system.inspect", Json::object()));
        return "agent: " + message;
    };
    ChatSession session = testing::sessionWith(fake, "pico");
    auto result = localConversation(Context::background(), drive, session, "电脑很慢", Json{{"locale", "en"}});
    // The hook is global and its lambda refers to locals of this test. It is cleared before the
    // first ASSERT after the turn, since a failing ASSERT returns at once and would leave dangling
    // references for later tests.
    picoConversationHook = nullptr;
    ASSERT_TRUE(result);
    EXPECT_EQ(language, "en");
    EXPECT_TRUE(fake.ran.empty());  // no keyword actions for the agent
    EXPECT_EQ(testing::roles(session), (std::vector<std::string>{"action", "assistant"}));
    EXPECT_EQ(session.messages.back().text, "agent: 电脑很慢");
}

// The checks run before the model is asked. Without a server the turn therefore ends in an error
// but keeps its two action messages; with one, the model's answer follows them.
TEST(LocalConversation, TheLocalEngineHasAModelOfThisComputerExplainThePlan) {
    testing::TempDrive drive;
    testing::FakeActions fake;
    {  // nothing serves and the drive carries no model runtime
        testing::LocalBackendPorts ports;
        ChatSession session = testing::sessionWith(fake, "local");
        auto result = localConversation(Context::background(), drive, session, "电脑很慢", Json::object());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "本盘离线模型尚未备齐或启动；可切换维护向导");
        EXPECT_EQ(testing::roles(session), (std::vector<std::string>{"action", "action"}));
    }
    testing::StandIn ollama("ollama_standin", {"--models", "qwen3:0.6b", "--reply", "先看内存。"});
    ASSERT_NE(ollama.port(), 0);
    testing::LocalBackendPorts ports(ollama.port());
    ChatSession session = testing::sessionWith(fake, "local");
    ASSERT_TRUE(localConversation(Context::background(), drive, session, "电脑很慢", Json::object()));
    EXPECT_EQ(testing::roles(session), (std::vector<std::string>{"action", "action", "assistant"}));
    // The engine adds the caution after the model's words, separated by a blank line, so the reply
    // alone is never what is saved here.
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
    ASSERT_TRUE(localConversation(Context::background(), drive, session, "请看看", Json::object()));
    const ChatMessage& answer = session.messages.back();
    EXPECT_EQ(answer.text, "先看内存，再\n\n（回答达到长度上限，到此截断。）这是本地小模型的说明，需结合上方实测结果判断。");
    EXPECT_EQ(answer.textID, "text.guide.local_model_cut");
    // Only the model's words are an argument. The notice about the cut belongs to the textID, so
    // it can be worded in another language without touching the reply.
    EXPECT_EQ(answer.textArgs, (MessageArgs{{"reply", "先看内存，再"}}));
}

// A server that ends its stream with an error of its own leaves the words it wrote, marked as
// broken off, before the failure that the notice will word; a stream that merely breaks off keeps
// no half answer.
TEST(LocalConversation, AServerErrorKeepsTheWordsWrittenBeforeIt) {
    struct Case {
        std::string fault;
        std::vector<std::string> roles;
        std::string error;
    };
    // The first two faults differ in how the server reports its error, but both end in the same
    // prefix followed by the server's own message. A stream that is merely cut gives a general
    // error and saves nothing.
    const std::vector<Case> cases = {
        {"error", {"assistant"}, "本地模型报告错误：Failed to parse input at pos 42: <tool_call>"},
        {"error-line", {"assistant"}, "本地模型报告错误：Context size has been exceeded"},
        {"cut", {}, "本地模型响应失败：连接失败或回答中途断开"},
    };
    testing::TempDrive drive;
    testing::FakeActions fake;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Sending the reply in four pieces lets some words arrive before the fault strikes; in one
        // piece there would be no partial answer to keep.
        testing::StandIn ollama("ollama_standin",
                                {"--models", "m", "--reply", "先看内存，再看磁盘。", "--pieces", "4", "--stream-fault", c.fault});
        ASSERT_NE(ollama.port(), 0);
        testing::LocalBackendPorts ports(ollama.port());
        ChatSession session = testing::sessionWith(fake, "local");
        auto result = localConversation(Context::background(), drive, session, "请看看", Json::object());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
        EXPECT_EQ(testing::roles(session), c.roles);
        // The cut case saved no message, so messages.back() below would be undefined for it.
        if (c.roles.empty()) continue;
        EXPECT_EQ(session.unfinishedAnswer, "");  // kept once: nothing is left for a stop to keep again
        const ChatMessage& kept = session.messages.back();
        const std::string words = kept.textArgs.at(0).second;
        // How many pieces arrive isn't fixed, so any beginning of the reply is accepted. The test
        // for emptiness is needed because every string starts with the empty one.
        EXPECT_TRUE(!words.empty() && std::string("先看内存，再看磁盘。").starts_with(words)) << words;
        EXPECT_EQ(kept.text, words + "\n\n（已中断：本地模型报告了错误，以上是中断前已写出的部分。）");
        EXPECT_EQ(kept.textID, "text.guide.local_model_broken");
    }
}

}  // namespace
}  // namespace tamrik
