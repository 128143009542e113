#include "settings/model_settings.h"

#include <gtest/gtest.h>

#include "cloud/cloud_service.h"
#include "support/action_by_id.h"

namespace tamrik {
namespace {

using testing::CloudService;
using testing::replyWith;
using testing::TempDrive;

const std::string kChanged = "模型设置已变化，请重新打开设置后再保存或测试";
const std::string kDamaged = "模型设置损坏，已保留原文件，请从本盘备份恢复";
const std::string kAddress = "服务地址须为 HTTPS，或本机 localhost / 127.0.0.1 的 HTTP 地址";
const std::string kNoToolCall = "服务已响应，但模型未完成工具调用测试；请检查模型是否支持 function calling";

Expected<Json> run(TempDrive& drive, const std::string& id, const Json& input = Json::object()) {
    return testing::runByID(drive, id, input);
}

Json customForm(const std::string& revision, const std::string& baseURL, const Json& extra = Json::object()) {
    Json form = {{"expected_revision", revision}, {"source", "custom"}, {"model", "qwen3"}, {"base_url", baseURL}};
    form.update(extra);
    return form;
}

Json probeReply(const std::string& toolName) {
    return {{"completion", {{"content", ""}, {"tool_calls", {{{"name", toolName}, {"arguments", Json::object()}}}}}}};
}

TEST(ModelSettings, FreshDriveDefaultsSaveAndStaleRevision) {
    TempDrive drive;
    EXPECT_EQ(*run(drive, "settings.model.get"), (Json{{"revision", "initial"},
                                                        {"source", "cloud"},
                                                        {"model", "deepseek-v4-flash"},
                                                        {"base_url", ""},
                                                        {"has_api_key", false},
                                                        {"portable", true}}));
    auto saved = run(drive, "settings.model.save", customForm("initial", " https://api.example.com/v1// ",
                                                              {{"api_key", " key-1 "}, {"model", " qwen3 \n"}}));
    ASSERT_TRUE(saved) << saved.error().message;
    std::string revision = (*saved)["revision"];
    EXPECT_EQ(revision.size(), 28u);
    EXPECT_EQ(*saved, (Json{{"revision", revision},
                            {"source", "custom"},
                            {"model", "qwen3"},
                            {"base_url", "https://api.example.com/v1"},
                            {"has_api_key", true},
                            {"portable", true}}));
    EXPECT_EQ(drive.read("data/settings/model.json"),
              "{\n  \"revision\": \"" + revision +
                  "\",\n  \"source\": \"custom\",\n  \"model\": \"qwen3\",\n  \"base_url\": "
                  "\"https://api.example.com/v1\",\n  \"api_key\": \"key-1\"\n}");
    EXPECT_EQ(run(drive, "settings.model.save", customForm("initial", "https://api.example.com/v1")).error().message,
              kChanged);
    EXPECT_EQ(run(drive, "settings.model.test", customForm("", "https://api.example.com/v1")).error().message, kChanged);
    EXPECT_EQ(selectedModel(drive)->APIKey, "key-1");
}

TEST(ModelSettings, ValidationOfTheForm) {
    struct Case {
        Json form;  // over a custom form on https://api.example.com/v1
        std::string error;  // empty: accepted
    };
    for (const Case& c : std::vector<Case>{
             {{{"source", "Cloud"}}, "请选择Tamrik云或自带 API"},
             {{{"source", nullptr}}, "请选择Tamrik云或自带 API"},
             {{{"model", std::string(201, 'm')}}, "请填写有效模型 ID"},
             {{{"model", std::string(200, 'm')}}, ""},
             {{{"model", "qwen\n3"}}, "请填写有效模型 ID"},
             {{{"model", "   "}}, "请填写有效模型 ID"},
             {{{"model", std::string("qw\0en", 5)}}, "请填写有效模型 ID"},
             {{{"api_key", std::string(8193, 'k')}}, "API Key 格式无效"},
             {{{"api_key", std::string(8192, 'k')}}, ""},
             {{{"api_key", "a\rb"}}, "API Key 格式无效"},
             {{{"api_key", "a\x01" "b"}}, "API Key 格式无效"},  // would read back as damaged
             {{{"api_key", ""}}, ""},
             {{{"base_url", "http://localhost:11434/v1"}}, ""},
             {{{"base_url", "http://127.0.0.1/v1"}}, ""},
             {{{"base_url", "http://192.168.1.5:8080/v1"}}, kAddress},
             {{{"base_url", "http://[::1]:8080/v1"}}, kAddress},
             {{{"base_url", ""}}, kAddress},
             {{{"base_url", "https://api.example.com/v1?x=1"}}, kAddress},
             {{{"base_url", "https://api.example.com/v1/chat/completions/"}},
              "请填写 API 基础地址（通常以 /v1 结尾），不要包含 /chat/completions"},
             {{{"source", "cloud"}, {"base_url", "not an address"}, {"model", ""}}, ""},
         }) {
        TempDrive drive;
        auto saved = run(drive, "settings.model.save", customForm("initial", "https://api.example.com/v1", c.form));
        EXPECT_EQ(saved ? "" : saved.error().message, c.error) << c.form.dump().substr(0, 120);
        EXPECT_EQ(std::filesystem::exists(drive / "data/settings/model.json"), c.error.empty());
    }
}

TEST(ModelSettings, TheStoredKeyFollowsOnlyAnUnchangedCustomAddress) {
    struct Case {
        const char* what;
        Json form;
        bool keyKept;
        std::string baseURL;
    };
    for (const Case& c : std::vector<Case>{
             {"same address, no key", customForm("", "https://api.example.com/v1/"), true, "https://api.example.com/v1"},
             {"same address, key cleared", customForm("", "https://api.example.com/v1", {{"clear_api_key", true}}),
              false, "https://api.example.com/v1"},
             {"clearing wins over a new key",
              customForm("", "https://api.example.com/v1", {{"api_key", "key-2"}, {"clear_api_key", true}}), false,
              "https://api.example.com/v1"},
             {"clear given as text", customForm("", "https://api.example.com/v1", {{"clear_api_key", "true"}}), true,
              "https://api.example.com/v1"},
             {"changed address", customForm("", "https://other.example.com/v1"), false, "https://other.example.com/v1"},
             {"switched to the cloud", {{"source", "cloud"}, {"model", ""}, {"base_url", "https://api.example.com/v1"}},
              false, ""},
         }) {
        TempDrive drive;
        auto first = run(drive, "settings.model.save", customForm("initial", "https://api.example.com/v1", {{"api_key", "key-1"}}));
        ASSERT_TRUE(first);
        Json form = c.form;
        form["expected_revision"] = (*first)["revision"];
        auto second = run(drive, "settings.model.save", form);
        ASSERT_TRUE(second) << c.what << ": " << second.error().message;
        EXPECT_EQ((*second)["has_api_key"], c.keyKept) << c.what;
        EXPECT_EQ((*second)["base_url"], c.baseURL) << c.what;
        EXPECT_EQ(selectedModel(drive)->APIKey, c.keyKept ? "key-1" : "") << c.what;
        // A changed or cleared key stays findable in the backup of the version before.
        std::string backups;
        for (const auto& entry : std::filesystem::directory_iterator(drive / "data/backups"))
            backups += drive.read("data/backups/" + entry.path().filename().string());
        EXPECT_NE(backups.find("key-1"), std::string::npos) << c.what;
        if (c.baseURL.empty()) {
            EXPECT_EQ((*second)["model"], "deepseek-v4-flash");
        }
    }
}

TEST(ModelSettings, ADamagedOrInvalidFileBlocksEveryActionAndIsLeftAsItIs) {
    for (const auto& [bytes, message] : std::vector<std::pair<std::string, std::string>>{
             {"{\"source\": \"cloud\", \"model\": \"m\"" + std::string(65537, ' '), kDamaged},
             {"{\"source\": \"cloud\", \"model\": ", kDamaged},
             {"{\"source\": \"cloud\", \"model\": 5}", kDamaged},
             // The key goes into a request header: any control character in it is damage.
             {R"({"source": "custom", "model": "m", "base_url": "https://a.example", "api_key": "k\r\nX-Injected: yes"})",
              kDamaged},
             {R"({"source": "custom", "model": "m", "base_url": "https://a.example", "api_key": "k\tk"})", kDamaged},
             {"[]", kDamaged},
         }) {
        TempDrive drive;
        drive.write("data/settings/model.json", bytes);
        for (const char* id : {"settings.model.get", "settings.model.save", "settings.model.test"}) {
            auto answer = run(drive, id, {{"expected_revision", "initial"}, {"source", "cloud"}, {"model", "m"}});
            ASSERT_FALSE(answer) << id;
            EXPECT_EQ(answer.error().message, message) << id;
        }
        EXPECT_EQ(selectedModel(drive).error().message, message);
        EXPECT_EQ(drive.read("data/settings/model.json"), bytes);
    }
    TempDrive drive;  // keys missing from the file keep their defaults
    drive.write("data/settings/model.json", R"({"model": "qwen-max", "extra": 1})");
    EXPECT_EQ((*run(drive, "settings.model.get"))["revision"], "initial");
    EXPECT_EQ((*run(drive, "settings.model.get"))["model"], "qwen-max");
}

// Stored settings that fail validation are used by nothing, but the form opens on them with the
// reason, and a valid save replaces them.
TEST(ModelSettings, AnInvalidStoredSettingIsReplacedByAValidSave) {
    for (const auto& [bytes, reason] : std::vector<std::pair<std::string, std::string>>{
             {R"({"revision": "r1", "source": "local", "model": "m"})", "请选择Tamrik云或自带 API"},
             {R"({"revision": "r1", "source": "custom", "model": "m", "base_url": "http://example.com/v1"})", kAddress},
             {R"({"revision": "r1", "source": "cloud", "model": ""})", "请填写有效模型 ID"},
         }) {
        SCOPED_TRACE(bytes);
        TempDrive drive;
        drive.write("data/settings/model.json", bytes);
        EXPECT_EQ(selectedModel(drive).error().message, reason);
        Json shown = *run(drive, "settings.model.get");
        EXPECT_EQ(shown["revision"], "r1");
        EXPECT_EQ(shown["problem"], reason);
        EXPECT_EQ(run(drive, "settings.model.save", customForm("initial", "https://b.example/v1")).error().message,
                  kChanged);
        auto invalidAgain = run(drive, "settings.model.save", customForm("r1", "http://example.com/v1"));
        EXPECT_EQ(invalidAgain.error().message, kAddress);
        EXPECT_EQ(drive.read("data/settings/model.json"), bytes);

        auto saved = run(drive, "settings.model.save", customForm("r1", "https://b.example/v1"));
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_FALSE(saved->contains("problem"));
        EXPECT_EQ(selectedModel(drive)->BaseURL, "https://b.example/v1");
    }
}

TEST(ModelSettings, ConnectionTestNeedsTheProbeToolCallAndStoresNothing) {
    TempDrive drive;
    CloudService cloud(Json{{"POST /v1/chat/completions",
                         {probeReply("connection_check"),
                          {{"completion", {{"content", "I cannot call tools."}}}},
                          probeReply("other_tool"),
                          replyWith(401)}}});
    auto first = run(drive, "settings.model.save", customForm("initial", cloud.url() + "/v1", {{"api_key", "user-key"}}));
    ASSERT_TRUE(first);
    std::string bytes = drive.read("data/settings/model.json");
    Json form = customForm((*first)["revision"], cloud.url() + "/v1", {{"model", "DeepSeek-chat"}});

    auto passed = run(drive, "settings.model.test", form);
    ASSERT_TRUE(passed) << passed.error().message;
    EXPECT_EQ(*passed, (Json{{"connected", true},
                             {"tools_supported", true},
                             {"model", "DeepSeek-chat"},
                             {"note", "模型连接与工具调用测试通过；尚未保存设置。"},
                             {"note_id", "text.model_settings.test_passed"},
                             {"note_args", Json::object()}}));
    EXPECT_EQ(run(drive, "settings.model.test", form).error().message, kNoToolCall);
    EXPECT_EQ(run(drive, "settings.model.test", form).error().message, kNoToolCall);
    EXPECT_EQ(run(drive, "settings.model.test", form).error().message,
              "模型连接测试未通过：凭证未通过验证，请检查所选服务的 API Key 或钱包");
    EXPECT_EQ(drive.read("data/settings/model.json"), bytes);

    auto request = cloud.requests("POST", "/v1/chat/completions").at(0);
    EXPECT_EQ(request["headers"]["authorization"], "Bearer user-key");
    EXPECT_EQ(Json::parse(request["body"].get<std::string>()),
              (Json{{"model", "DeepSeek-chat"},
                    {"messages", {{{"role", "user"}, {"content", "Call connection_check once. This is a connection test."}}}},
                    {"max_tokens", 8192},
                    {"stream", false},
                    {"tools",
                     {{{"type", "function"},
                       {"function",
                        {{"name", "connection_check"},
                         {"description", "Test the connection without performing any operation"},
                         {"parameters", {{"type", "object"}, {"properties", Json::object()}}}}}}}}}));
}

TEST(ModelSettings, CloudConnectionTestUsesTheWalletKeyOnTheCloudBase) {
    TempDrive drive;
    CloudService cloud(Json{{"POST /v1/chat/completions", {probeReply("connection_check")}}});
    Json form = {{"expected_revision", "initial"}, {"source", "cloud"}, {"model", "qwen-max"}};
    EXPECT_EQ(run(drive, "settings.model.test", form).error().message, "联网获取钱包，或填入已有钱包后再使用云端 AI");
    EXPECT_TRUE(cloud.requests().empty());

    drive.write("data/wallet/device.json", R"({"apiKey": "sk-wallet-key-0001"})");
    auto passed = run(drive, "settings.model.test", form);
    ASSERT_TRUE(passed) << passed.error().message;
    auto request = cloud.requests().at(0);
    EXPECT_EQ(request["headers"]["authorization"], "Bearer sk-wallet-key-0001");
    EXPECT_EQ(Json::parse(request["body"].get<std::string>())["max_tokens"], 1200);
    EXPECT_FALSE(std::filesystem::exists(drive / "data/settings"));
}

}  // namespace
}  // namespace tamrik
