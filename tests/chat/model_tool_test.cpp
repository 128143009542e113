#include "chat/model_tool.h"

#include <gtest/gtest.h>

#include "fake_actions.h"
#include "tools/portable_tools.h"

namespace tamrik {
namespace {

const Json kProposed = {{"ok", true}, {"status", "requires_user_confirmation"}, {"executed", false}};
const Json kRefused = {{"ok", false}, {"error", "该动作未开放给 AI；未执行"}};

TEST(ModelTool, RunsReadOnlyActionsProposesTheThreeWritesAndRefusesTheRest) {
    ASSERT_FALSE(portableTools().empty());
    const PortableTool portable = portableTools().front();
    struct Case {
        std::string name;
        std::string action;
        Json input;
        int calls;  // a repeated proposal is not added again, yet the model still hears it was proposed
        Json result;
        std::vector<std::string> ran;
        std::vector<std::string> roles;
        Json pending;  // the inputs of the pending proposals
        std::string text;  // of the last message
    };
    const std::vector<Case> cases = {
        {"read-only action runs and is recorded", "system.inspect", {{"extra", 1}}, 1,
         {{"ok", true}, {"action", "system.inspect"}, {"data", {{"ran", "system.inspect"}}}}, {"system.inspect"},
         {"action"}, Json::array(), "电脑体检 · 实际执行完成"},
        {"failing read-only action is reported, not recorded", "network.diagnose", {}, 1,
         {{"ok", false}, {"action", "network.diagnose"}, {"error", "网络不可用"}}, {"network.diagnose"}, {},
         Json::array(), ""},
        {"report drops the model's arguments", "report.create", {{"tool_id", "windirstat"}}, 2, kProposed, {},
         {"proposal"}, Json::array({Json::object()}), "保存一份新的本盘体检报告"},
        {"install of the check tool", "tools.install", {{"package_id", "portable-check"}, {"confirmed", true}}, 1,
         kProposed, {}, {"proposal"}, Json::array({{{"package_id", "portable-check"}}}),
         "安装内置便携体检工具到本盘新目录，校验文件并实际启动验证；不修改宿主软件"},
        {"install of another package", "tools.install", {{"package_id", "node"}}, 1, kRefused, {}, {}, Json::array(), ""},
        {"launch of a portable tool of the catalog", "tools.launch", {{"tool_id", portable.id}, {"x", 2}}, 1, kProposed,
         {}, {"proposal"}, Json::array({{{"tool_id", portable.id}}}),
         "打开「" + portable.name + "」。仅启动工具，不自动清理、卸载或安装驱动。"},
        {"launch of a system tool", "tools.launch", {{"tool_id", "device-manager"}}, 1, kProposed, {}, {"proposal"},
         Json::array({{{"tool_id", "device-manager"}}}),
         "打开「Windows 设备管理器」。仅启动工具，不自动清理、卸载或安装驱动。"},
        {"launch of an unknown tool", "tools.launch", {{"tool_id", "format-c"}}, 1, kRefused, {}, {}, Json::array(), ""},
        {"launch with a non-text id", "tools.launch", {{"tool_id", 1}}, 1, kRefused, {}, {}, Json::array(), ""},
        {"model start is a write the model may not ask for", "models.start", {{"confirmed", true}}, 1, kRefused, {}, {},
         Json::array(), ""},
        {"wallet copy", "wallet.copy", {{"confirmed", true}}, 1, kRefused, {}, {}, Json::array(), ""},
        {"chat send", "chat.send", {}, 1, kRefused, {}, {}, Json::array(), ""},
        {"unknown id", "format.disk", {}, 1, kRefused, {}, {}, Json::array(), ""},
    };
    testing::TempDrive drive;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeActions fake;
        fake.failing["network.diagnose"] = "网络不可用";
        ChatSession session = testing::sessionWith(fake);
        Json result;
        for (int i = 0; i < c.calls; ++i) result = modelTool(Context::background(), drive, session, c.action, c.input);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(fake.ran, c.ran);
        EXPECT_EQ(testing::roles(session), c.roles);
        Json pending = Json::array();
        for (const Proposal& proposal : session.pending) {
            EXPECT_EQ(proposal.action, c.action);
            EXPECT_EQ(session.messages.back().proposalID, proposal.id);
            pending.push_back(proposal.input);
        }
        EXPECT_EQ(pending, c.pending);
        if (!session.messages.empty()) {
            EXPECT_EQ(session.messages.back().text, c.text);
            EXPECT_EQ(session.messages.back().action, c.action);
        }
    }
}

TEST(CompactEvidence, RemovesPathsAndKeysAndCapsSizes) {
    Json rows = Json::array();
    for (int i = 0; i < 200; ++i) rows.push_back(Json{{"row", i}});
    Json firstRows = Json::array();
    for (int i = 0; i < 80; ++i) firstRows.push_back(Json{{"row", i}});
    std::string han;  // 6667 characters of three bytes: the cut falls inside one
    for (int i = 0; i < 6667; ++i) han += "中";
    std::string kept;
    for (int i = 0; i < 5333; ++i) kept += "中";

    struct Case {
        std::string name;
        Json value;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"system inspection record",
         {{"portable_root", "/media/drive"}, {"version", "0.4.3-preview"}, {"os", "windows"}, {"cpu_threads", 8},
          {"arch", "amd64"}},
         {{"app_version", "0.4.3-preview"}, {"arch", "amd64"}, {"cpu_threads", 8}, {"os", "windows"}}},
        {"version kept without the record's shape",
         {{"os", nullptr}, {"cpu_threads", 8}, {"version", "1"}, {"portable_root", "/x"}},
         {{"cpu_threads", 8}, {"os", nullptr}, {"version", "1"}}},
        {"version kept without cpu_threads", {{"os", "linux"}, {"version", "2"}}, {{"os", "linux"}, {"version", "2"}}},
        {"keys at any depth",
         {{"wallet", {{"api_key", "sk-1"}, {"list", {{{"apiKey", "sk-2"}, {"name", "a"}}}}}}, {"api_key", "sk-3"}},
         {{"wallet", {{"list", {{{"name", "a"}}}}}}}},
        {"long list", rows, firstRows},
        {"long text", std::string(20000, 'x'), std::string(16000, 'x')},
        {"numbers as doubles", {1, 2.5, 2.0, -3, 9007199254740993ULL}, {1, 2.5, 2, -3, 9007199254740992ULL}},
        {"scalars", {true, nullptr, "text"}, {true, nullptr, "text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replyJson(compactEvidence(c.value)), replyJson(c.expected));
    }

    Json cut = compactEvidence(Json{{"text", han}});
    EXPECT_EQ(cut["text"].get<std::string>().size(), 16000u);
    EXPECT_EQ(replyJson(cut), replyJson(Json{{"text", kept + "\xEF\xBF\xBD"}}));
}

}  // namespace
}  // namespace tamrik

namespace tamrik {
namespace {

// A model reads the findings beside the evidence: in the tool's answer and in the history.
TEST(ModelTool, TheFindingsReachTheModelWithTheEvidence) {
    constexpr std::uint64_t kGiB = 1073741824;
    testing::TempDrive drive;
    testing::FakeActions fake;
    fake.actions.run = [](const Context&, Drive&, const std::string&, const Json&) -> Expected<Json> {
        return Json{{"memory_bytes", 8 * kGiB}, {"available_memory_bytes", kGiB / 2}, {"portable_root", "E:\\"}};
    };
    ChatSession session = testing::sessionWith(fake, "cloud");
    Json answer = compactEvidence(modelTool(Context::background(), drive, session, "system.inspect", Json::object()));
    const std::string sentence = "内存已用 93%（共 8.0 GB）：几乎用完，电脑会因此明显变慢。";
    EXPECT_EQ(answer["findings"], Json::array({Json{{"severity", "problem"}, {"text", sentence}}}));
    EXPECT_FALSE(answer["data"].contains("portable_root"));
    std::string history = actionEvidence(session.messages.back());
    EXPECT_NE(history.find(sentence), std::string::npos) << history;
    EXPECT_EQ(history.find("E:\\\\"), std::string::npos);
}

}  // namespace
}  // namespace tamrik
