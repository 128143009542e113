#include "actions/dispatcher.h"

#include <gtest/gtest.h>

#include <functional>

#include "agent/pico_manifest.h"
#include "cloud/cloud_service.h"
#include "localai/ai_manifest.h"
#include "mcp/json_rpc.h"
#include "tools/portable_tools.h"

namespace tamrik {
namespace {

using testing::CloudService;
using testing::replyWith;
using testing::TempDrive;

constexpr std::size_t kDeep = 100000;
const std::string kDeepJsonKey = "sk-deep-json-key-0001";
const std::string kChatID = "20250101-000000-000000000001";

// Arrays nested `levels` deep, as text: the test never parses it, only the program does.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// As deep as a file of `limit` bytes with a little else in it allows: still far past any stack.
std::string nestedWithin(std::size_t limit) { return nested(limit / 2 - 100); }

std::string completionCalling(const std::string& extraMember) {
    return R"({"choices":[{"message":{"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function",)"
           R"("function":{"name":"maintenance_action","arguments":"{}"},"extra":)" +
           extraMember + "}]}}]}";
}

Json modelList() { return Json::array({replyWith(200, {{"data", Json::array({{{"id", "qwen-max"}}})}})}); }

// Every JSON that comes from outside the process, nested far too deeply to copy or write out
// recursively: each action answers with the documented outcome of its input, and the process
// lives on to answer the next.
TEST(DeepJson, EveryOutsideInputGivesItsFormatErrorAndTheProcessAnswersOn) {
    CloudService cloud;
    struct Case {
        std::string name;
        std::function<void(const TempDrive&)> arrange;
        Json routes;
        std::string action;
        Json input;
        std::function<void(const Result&)> check;
    };
    auto failsWith = [](const std::string& error) {
        return [error](const Result& result) {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.error, error);
        };
    };
    auto withWallet = [](const TempDrive& drive) {
        drive.write("data/wallet/device.json", Json{{"apiKey", kDeepJsonKey}}.dump());
    };
    auto deepChat = [](const TempDrive& drive) {
        drive.write("data/chat/" + kChatID + ".json",
                    R"({"id":")" + kChatID + R"(","messages":[{"id":"m","role":"action","text":"t","data":)" +
                        nested(kDeep) + "}]}");
    };
    const std::vector<Case> cases = {
        {"stored conversation, read", deepChat, {}, "chat.read", {{"session_id", kChatID}},
         failsWith("对话记录损坏，已保留原文件")},
        {"stored conversation, listed", deepChat, {}, "chat.list", {},
         [](const Result& result) { EXPECT_EQ(result.data, Json::array()); }},
        {"stored wallet",
         [](const TempDrive& drive) {
             drive.write("data/wallet/device.json", R"({"apiKey":"sk-x","walletId":)" + nestedWithin(65536) + "}");
         },
         {}, "wallet.refresh", {}, failsWith("钱包文件损坏，已保留原文件；可填入备份的凭证")},
        {"stored model settings",
         [](const TempDrive& drive) {
             drive.write("data/settings/model.json", R"({"source":"cloud","model":)" + nestedWithin(65536) + "}");
         },
         {}, "settings.model.get", {}, failsWith("模型设置损坏，已保留原文件，请从本盘备份恢复")},
        {"stored interface language",
         [](const TempDrive& drive) {
             drive.write("data/settings/ui.json", R"({"revision":)" + nestedWithin(4096) + "}");
         },
         {}, "settings.ui.get", {}, failsWith("界面语言设置损坏，原文件已保留")},
        {"stored report",
         [](const TempDrive& drive) { drive.write("data/reports/20250101-000000-000000000001.json", nested(kDeep)); },
         {}, "reports.list", {}, [](const Result& result) { EXPECT_EQ(result.data, Json::array()); }},
        {"cloud model list", withWallet,
         {{"GET /v1/models", {{{"text", R"({"data":[{"id":"m","x":)" + nested(kDeep) + "}]}"}}}}}, "cloud.models", {},
         failsWith("云端响应格式异常")},
        {"cloud balance", withWallet,
         {{"GET /api/usage/token/", {{{"text", R"({"data":)" + nested(kDeep) + "}"}}}}}, "wallet.refresh", {},
         [](const Result& result) { EXPECT_EQ(result.data["note"], "云端响应格式异常"); }},
        {"cloud connection test", withWallet,
         {{"POST /v1/chat/completions", {{{"text", completionCalling(nested(kDeep))}}}}}, "settings.model.test",
         {{"expected_revision", "initial"}, {"source", "cloud"}}, failsWith("模型连接测试未通过：云端响应格式异常")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDrive drive;
        c.arrange(drive);
        cloud.script(c.routes);
        c.check(runAction(Context::background(), drive, c.action, c.input));
    }
}

// Catalogs and the agent's protocol bodies are read by the same reader, with the same limit.
TEST(DeepJson, CatalogsAndProtocolBodiesTooDeepAreRefused) {
    const std::string deep = nested(kDeep);
    EXPECT_TRUE(decodePortableTools(R"([{"id":"t","args":)" + deep + "}]").empty());
    EXPECT_FALSE(decodeAIManifest(R"({"ready":true,"engine_files":)" + deep + "}"));
    EXPECT_FALSE(decodePicoManifest(R"({"ready":true,"path":)" + deep + "}").ready);
    EXPECT_FALSE(decodeJsonRpc(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + deep + "}"));
    // Exactly at the limit is still read.
    EXPECT_TRUE(readJson(nested(kJsonDepthLimit), SIZE_MAX));
    EXPECT_FALSE(readJson(nested(kJsonDepthLimit + 1), SIZE_MAX));
}

// A tool call too deep to keep ends the cloud turn as a notice; the user's message and the
// notice are both stored.
TEST(DeepJson, ACloudToolCallTooDeepBecomesANotice) {
    TempDrive drive;
    drive.write("data/wallet/device.json", Json{{"apiKey", kDeepJsonKey}}.dump());
    CloudService cloud({{"GET /v1/models", modelList()},
                        {"POST /v1/chat/completions", {{{"text", completionCalling(nested(kDeep))}}}}});
    Result started = runAction(Context::background(), drive, "chat.start", Json::object());
    ASSERT_TRUE(started.ok);
    Result sent = runAction(Context::background(), drive, "chat.send",
                            {{"session_id", started.data["id"]}, {"expected_version", 1}, {"message", "电脑很慢"},
                             {"engine", "cloud"}, {"model", "qwen-max"}});
    ASSERT_TRUE(sent.ok) << sent.error;
    EXPECT_EQ(sent.data["version"], 3);
    EXPECT_EQ(sent.data["messages"].back()["role"], "notice");
    EXPECT_EQ(sent.data["messages"].back()["text"], "云端响应格式异常。你可以切换维护向导，继续使用本地工具。");
}

}  // namespace
}  // namespace tamrik
