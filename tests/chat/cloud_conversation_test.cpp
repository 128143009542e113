/*
 * Runs cloudConversation against a scripted service and judges the result by the request bodies
 * the service received, the actions the fake ran and the messages left in the session. CloudTurn
 * ties these together: its constructor takes the scripted completions, answer() runs the
 * conversation, and sent() returns the parsed bodies. Small helpers build the scripted replies.
 * The constructor already writes a wallet and a first user message, so a test that needs another
 * starting state changes it between construction and answer().
 */
#include "chat/cloud_conversation.h"

#include <gtest/gtest.h>

#include "cloud/cloud_service.h"
#include "fake_actions.h"

namespace tamrik {
namespace {

using testing::CloudService;
using testing::FakeActions;
using testing::replyWith;
using testing::roles;
using testing::sessionWith;
using testing::TempDrive;

const std::string kKey = "sk-cloud-conversation-key";

// Builds the script for the model list: a single 200 reply whose data array holds one object with
// an id per model.
Json offered(const std::vector<std::string>& ids) {
    Json data = Json::array();
    for (const std::string& id : ids) data.push_back({{"id", id}});
    return Json::array({replyWith(200, {{"data", data}})});
}

// A reply with content and no tool calls, which ends the loop of requests.
Json said(const std::string& content) { return {{"completion", {{"content", content}}}}; }

// A reply that asks for tools beside some text. That text does not become a chat message: the
// expected roles below go straight to "action".
Json calls(const Json& toolCalls) { return {{"completion", {{"content", "checking"}, {"tool_calls", toolCalls}}}}; }

// This action runs without confirmation, so it shows up in fake.ran; tools.install, used further
// down, becomes a proposal instead.
Json inspect() { return {{"name", "maintenance_action"}, {"arguments", {{"action", "system.inspect"}}}}; }

// A drive with a wallet, the stand-in offering two models, and the conversation it answers.
struct CloudTurn {
    TempDrive drive;
    FakeActions fake;
    // Must be declared after fake: members are initialised in declaration order, and sessionWith
    // uses fake.
    ChatSession session = sessionWith(fake, "cloud");
    CloudService service;

    // The completions are the replies of the chat endpoint in order. A script with one reply also
    // serves several requests, which the four-turn case relies on.
    explicit CloudTurn(const Json& completions)
        : service({{"GET /v1/models", offered({"qwen-max", "deepseek-v4-flash"})},
                   {"POST /v1/chat/completions", completions}}) {
        drive.write("data/wallet/device.json", Json{{"apiKey", kKey}}.dump());
        session.messages.push_back({.id = "m1", .role = "user", .text = "电脑很慢"});
    }
    // An empty model leaves the choice to cloudConversation. New messages go into session itself,
    // where the tests read them afterwards.
    Expected<void> answer(const std::string& model = "", const std::string& language = "zh-CN") {
        return cloudConversation(Context::background(), drive, session, model, language);
    }
    // Leaves out the model list request, so the size is the number of completions asked for. The
    // service records a body as a string, hence the parse.
    std::vector<Json> sent() const {
        std::vector<Json> bodies;
        for (const Json& request : service.requests("POST", "/v1/chat/completions"))
            bodies.push_back(Json::parse(request["body"].get<std::string>()));
        return bodies;
    }
};

TEST(CloudConversation, TurnsEndAsTheDocumentedOutcomes) {
    struct Case {
        std::string name;
        Json completions;
        std::string error;  // empty: success
        std::size_t requests;
        std::vector<std::string> ran;
        std::vector<std::string> roles;  // after the user message
        // Empty skips the check, as in the cases that fail and add no message.
        std::string lastText;
    };
    // Becomes the last message when the fourth reply still asks for tools: no fifth request is
    // sent, and the turn counts as a success.
    const std::string closing = "本轮检测已记录。请查看上方结果，确认需要的下一步；继续描述问题可以接着处理。";
    // The limit on calls per reply is pinned from both sides: five run, while six fail the turn
    // and run none, not the first five. The 503 case expects a single request, so a refusal is not
    // retried.
    const std::vector<Case> cases = {
        {"plain answer", Json::array({said("内存够用")}), "", 1, {}, {"assistant"}, "内存够用"},
        {"one check, then the answer", Json::array({calls(Json::array({inspect()})), said("看过了")}), "", 2,
         {"system.inspect"}, {"action", "assistant"}, "看过了"},
        {"six calls run none", Json::array({calls(Json::array({inspect(), inspect(), inspect(), inspect(), inspect(),
                                                                inspect()}))}),
         "模型一次申请过多动作，本次未执行", 1, {}, {}, ""},
        {"five calls run all", Json::array({calls(Json::array({inspect(), inspect(), inspect(), inspect(), inspect()})),
                                            said("好")}),
         "", 2, {"system.inspect", "system.inspect", "system.inspect", "system.inspect", "system.inspect"},
         {"action", "action", "action", "action", "action", "assistant"}, "好"},
        {"four turns of calls end with the closing text",
         Json::array({calls(Json::array({inspect()}))}), "", 4,
         {"system.inspect", "system.inspect", "system.inspect", "system.inspect"},
         {"action", "action", "action", "action", "assistant"}, closing},
        {"white space only", Json::array({said(" \n\t")}), "模型没有返回可展示内容", 1, {}, {}, ""},
        {"no choices", Json::array({replyWith(200, {{"choices", Json::array()}})}), "云端模型没有返回回答", 1, {}, {},
         ""},
        {"service refuses", Json::array({replyWith(503)}), "云端返回 HTTP 503，请稍后重试", 1, {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so the session, the list of actions run and the request log
        // carry nothing over.
        CloudTurn turn(c.completions);
        auto outcome = turn.answer();
        if (c.error.empty()) {
            // A failed ASSERT leaves the whole test function, so the remaining cases do not run;
            // the trace names the case that stopped it.
            ASSERT_TRUE(outcome) << outcome.error().message;
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().message, c.error);
        }
        EXPECT_EQ(turn.sent().size(), c.requests);
        EXPECT_EQ(turn.fake.ran, c.ran);
        // The constructor's message comes first. In the error cases c.roles is empty, so this also
        // checks that a failed turn adds nothing to the conversation.
        std::vector<std::string> expectedRoles = {"user"};
        expectedRoles.insert(expectedRoles.end(), c.roles.begin(), c.roles.end());
        EXPECT_EQ(roles(turn.session), expectedRoles);
        if (!c.lastText.empty()) {
            EXPECT_EQ(turn.session.messages.back().text, c.lastText);
        }
    }
}

// One reply holds three calls that cannot simply run: an unknown tool name, arguments that are not
// JSON, and an action the user must confirm. None of them may end the turn; each gets a result,
// and the model is asked again.
TEST(CloudConversation, ToolResultsReachTheModelAndTheLoopGoesOn) {
    CloudTurn turn(Json::array(
        {calls(Json::array({{{"name", "shell"}, {"arguments", {{"action", "system.inspect"}}}},
                            {{"name", "maintenance_action"}, {"arguments", "{not json"}},
                            {{"name", "maintenance_action"},
                             {"arguments", {{"action", "tools.install"}, {"package_id", "portable-check"}}}}})),
         said("已申请安装")}));
    ASSERT_TRUE(turn.answer());
    auto bodies = turn.sent();
    ASSERT_EQ(bodies.size(), 2u);
    // The second request repeats the conversation and adds the first reply with its results: 1
    // system + 1 user + 1 assistant + 3 tool messages = 6.
    const Json& messages = bodies[1]["messages"];
    // system, user, the assistant's calls as received, one tool message per call
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[2]["role"], "assistant");
    EXPECT_EQ(messages[2]["tool_calls"].size(), 3u);
    const Json unknown = {{"error", "未知工具或无效参数"}, {"ok", false}};
    // Results keep the order of the calls: index 3 answers call_1 and index 5 answers call_3.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(messages[3 + i]["role"], "tool");
        EXPECT_EQ(messages[3 + i]["tool_call_id"], "call_" + std::to_string(i + 1));
    }
    // The content is a string holding JSON; parsing it first keeps key order out of the
    // comparison.
    EXPECT_EQ(Json::parse(messages[3]["content"].get<std::string>()), unknown);
    EXPECT_EQ(Json::parse(messages[4]["content"].get<std::string>()), unknown);
    // ok is true although nothing ran: the call was accepted and waits for the user, which the
    // model learns from executed and status.
    EXPECT_EQ(Json::parse(messages[5]["content"].get<std::string>()),
              (Json{{"executed", false}, {"ok", true}, {"status", "requires_user_confirmation"}}));
    EXPECT_TRUE(turn.fake.ran.empty());
    // The install call left a proposal card. The two bad calls left no chat message and were
    // reported to the model alone.
    EXPECT_EQ(roles(turn.session), (std::vector<std::string>{"user", "proposal", "assistant"}));
}

TEST(CloudConversation, RequestCarriesPromptHistoryToolAndLimit) {
    CloudTurn turn(Json::array({said("ok")}));
    // Drops the constructor's message, so that index and number in the text agree.
    turn.session.messages.clear();
    for (int i = 0; i < 30; ++i)
        turn.session.messages.push_back({.id = "m" + std::to_string(i), .role = "user", .text = "问题" + std::to_string(i)});
    // The last four slots are overwritten, not added to, so the count stays at 30 and these kinds
    // of message fall inside the part that is sent.
    turn.session.messages[26] = {.id = "n", .role = "notice", .text = "出错了"};
    turn.session.messages[27] = {
        .id = "p", .role = "proposal", .text = "保存报告", .action = "report.create", .refused = true};
    // The two data fields fare differently: portable_root is left out of the request, while note
    // follows the text on a new line as compact JSON.
    turn.session.messages[28] = {.id = "a", .role = "action", .text = "电脑体检 · 实际执行完成", .action = "system.inspect",
                                 .data = {{"portable_root", "/media/drive"}, {"note", "只读"}}};
    turn.session.messages[29] = {.id = "x", .role = "other", .text = "skipped"};
    ASSERT_TRUE(turn.answer("deepseek-v4-flash", "en"));
    auto bodies = turn.sent();
    ASSERT_EQ(bodies.size(), 1u);
    const Json& body = bodies[0];
    EXPECT_EQ(body["model"], "deepseek-v4-flash");
    EXPECT_EQ(body["max_tokens"], 8192);
    EXPECT_EQ(body["tool_choice"], "auto");
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["tools"][0]["function"]["name"], "maintenance_action");
    EXPECT_EQ(body["tools"][0]["function"]["parameters"]["required"], Json::array({"action"}));
    const Json& messages = body["messages"];
    ASSERT_EQ(messages.size(), 24u);  // the system message and the last 24, less the unknown role
    std::string prompt = messages[0]["content"];
    EXPECT_TRUE(prompt.starts_with("你是Tamrik的电脑维护 Agent。"));
    EXPECT_TRUE(prompt.ends_with("Respond in concise English unless the user explicitly requests another language."));
    EXPECT_NE(prompt.find("\n维护技能：\n"), std::string::npos);
    // 30 - 24 = 6, so the history starts at index 6 and messages[k] is session message k + 5. The
    // cut comes before the unknown role is dropped; the other way round, this would be 问题5 and the
    // count 25.
    EXPECT_EQ(messages[1]["content"], "问题6");
    EXPECT_EQ(messages[21], (Json{{"role", "assistant"}, {"content", "出错了"}}));
    // A card reaches the model as plain text with its action, its wording and the user's decision,
    // here with the instruction not to ask for it again.
    EXPECT_EQ(messages[22], (Json{{"role", "assistant"},
                                  {"content", "确认卡片 report.create（保存报告）：用户已拒绝，未执行；不要再次申请，除非用户主动要求"}}));
    EXPECT_EQ(messages[23], (Json{{"role", "assistant"}, {"content", "电脑体检 · 实际执行完成\n{\"note\":\"只读\"}"}}));
    for (const Json& request : turn.service.requests("POST", "/v1/chat/completions"))
        EXPECT_EQ(request["headers"]["authorization"], "Bearer " + kKey);
}

// Matching is case-sensitive: Qwen-Max is refused although qwen-max is offered. With no model
// named, deepseek-v4-flash is taken even though it is second in the offered list.
TEST(CloudConversation, ModelMustBeOfferedExactly) {
    for (const auto& [model, expectedModel, error] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"", "deepseek-v4-flash", ""},
             {"qwen-max", "qwen-max", ""},
             {"Qwen-Max", "", "所选模型不在服务端当前列表中"}}) {
        SCOPED_TRACE(model);
        CloudTurn turn(Json::array({said("ok")}));
        auto outcome = turn.answer(model);
        if (error.empty()) {
            ASSERT_TRUE(outcome);
            EXPECT_EQ(turn.sent().at(0)["model"], expectedModel);
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().message, error);
            // The name is checked before a completion is asked for, so a wrong one never reaches
            // the chat endpoint.
            EXPECT_TRUE(turn.sent().empty());
        }
    }
}

TEST(CloudConversation, WithoutAWalletNothingIsSent) {
    CloudTurn turn(Json::array({said("ok")}));
    // The constructor wrote this file, so it can be removed only after construction, and it must
    // be gone before answer() runs.
    std::filesystem::remove(turn.drive / "data/wallet/device.json");
    auto outcome = turn.answer();
    ASSERT_FALSE(outcome);
    // Asked without a filter, so a request for the model list would fail the test too.
    EXPECT_TRUE(turn.service.requests().empty());
}

}  // namespace
}  // namespace tamrik
