#include "localai/maintenance_plan.h"

#include <gtest/gtest.h>

#include <thread>

#include "local_services.h"

namespace tamrik {
namespace {

using testing::StandIn;

TEST(MaintenancePlan, WithoutABackendTheGuidePlanAlone) {
    testing::TempDrive drive;
    for (const Json& input : {Json{{"message", "  电脑开不了机\n"}}, Json{{"message", "电脑开不了机"}, {"backend", ""}},
                              Json{{"message", "电脑开不了机"}, {"backend", 7}, {"model", "m"}}}) {
        auto plan = maintenancePlan(Context::background(), drive, input);
        ASSERT_TRUE(plan) << plan.error().message;
        EXPECT_EQ(toJson(*plan), toJson(guide("电脑开不了机"))) << input.dump();
        EXPECT_FALSE(toJson(*plan).contains("reply"));
        EXPECT_FALSE(toJson(*plan).contains("metrics"));
    }
}

TEST(MaintenancePlan, OllamaExplainsThePlanWithoutLlamaCppOptions) {
    testing::TempDrive drive;
    const auto record = drive / "ollama-requests.txt";
    StandIn ollama("ollama_standin", {"--models", "qwen3:0.6b", "--record", pathToUtf8(record)});
    ASSERT_NE(ollama.port(), 0);
    testing::LocalBackendPorts ports(ollama.port());

    auto plan =
        maintenancePlan(Context::background(), drive,
                        {{"message", "\u3000wifi 连不上 <家里>\n"}, {"backend", "ollama"}, {"model", "qwen3:0.6b"}});
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->title, "查清不能上网的原因");
    EXPECT_EQ(plan->mode, "local-model");
    EXPECT_EQ(plan->reply, "先查看启用的网卡和地址，再区分 DNS 与代理问题。");
    ASSERT_TRUE(plan->metrics);
    EXPECT_GE(plan->metrics->elapsedMs, 0);
    EXPECT_EQ(plan->metrics->promptTokens, 210);
    EXPECT_EQ(plan->metrics->completionTokens, 32);

    std::vector<Json> requests = testing::recordedLines(record);
    ASSERT_EQ(requests.size(), 2u);  // the model list, then the chat
    EXPECT_EQ(requests[0]["target"], "/api/tags");
    const Json& chat = requests[1];
    EXPECT_EQ(chat["method"], "POST");
    EXPECT_EQ(chat["target"], "/v1/chat/completions");
    EXPECT_EQ(chat["authorization"], "");
    EXPECT_EQ(chat["connection"], "close");
    Json body = Json::parse(chat["body"].get<std::string>());
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "stream", "stream_options", "max_tokens",
                                              "temperature"}));
    EXPECT_EQ(body["model"], "qwen3:0.6b");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["stream_options"], (Json{{"include_usage", true}}));
    EXPECT_EQ(body["max_tokens"], 384);
    EXPECT_EQ(body["temperature"], 0.2);
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][1], (Json{{"role", "user"}, {"content", "wifi 连不上 <家里>"}}));

    std::string prompt = body["messages"][0]["content"];
    EXPECT_TRUE(prompt.starts_with("你是Tamrik的维护说明助手。")) << prompt;
    EXPECT_NE(prompt.find("\n已审核步骤：查看启用的网卡与地址；结合故障区分网络连接、DNS、代理和目标服务；"
                          "修改前保存原配置，修复后验证同一个问题。\n参考维护经验：\n"),
              std::string::npos);
    EXPECT_EQ(prompt.find('`'), std::string::npos) << "action ids in the skill reach the model as buttons";
    EXPECT_TRUE(prompt.ends_with("\n最后提醒用户点击页面下方的下一步按钮开始检测。"));
}

TEST(MaintenancePlan, TheDriveServerGetsItsKeyAndThinkingSwitchedOff) {
    testing::TempDrive drive;
    StandIn llama = testing::startLlamaStandIn(drive, "Qwen3.5-0.8B-Q4_0");
    ASSERT_NE(llama.port(), 0);
    testing::LocalBackendPorts ports;
    bundledServer(drive).publish({llama.url(), testing::kStandInKey});

    auto plan = maintenancePlan(Context::background(), drive,
                                {{"message", "想用离线AI"}, {"backend", "bundled"}, {"model", "Qwen3.5-0.8B-Q4_0"}});
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(toJson(*plan)["title"], "准备离线 AI");
    EXPECT_EQ(plan->reply, "请先点击体检按钮，确认内存和磁盘空间。");
    EXPECT_EQ(plan->metrics->promptTokens, 321);
    EXPECT_EQ(plan->metrics->completionTokens, 45);

    std::vector<Json> received = testing::recordedLines(drive / "runtime/engine/standin-received.txt");
    ASSERT_EQ(received.size(), 3u);  // its start, the model list, the chat
    const Json& chat = received[2];
    EXPECT_EQ(chat["authorization"], "Bearer " + testing::kStandInKey);
    Json body = Json::parse(chat["body"].get<std::string>());
    EXPECT_EQ(body["chat_template_kwargs"], (Json{{"enable_thinking", false}}));
    EXPECT_EQ(body["model"], "Qwen3.5-0.8B-Q4_0");
}

TEST(MaintenancePlan, Failures) {
    struct Case {
        std::string name;
        Json input;
        std::vector<std::string> ollama;  // the Ollama stand-in's arguments; empty: none runs
        std::string error;
    };
    const Json chat = {{"message", "网络"}, {"backend", "ollama"}, {"model", "m1"}};
    const std::vector<std::string> listsM1 = {"--models", "m1"};
    auto with = [](std::vector<std::string> arguments, const std::vector<std::string>& more) {
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    const std::vector<Case> cases = {
        {"no message", Json::object(), {}, "请描述要解决的问题"},
        {"message of another type", {{"message", 5}}, {}, "请描述要解决的问题"},
        {"white space only", {{"message", " \t\n\u3000\u00a0"}}, {}, "请描述要解决的问题"},
        {"8001 bytes", {{"message", std::string(8001, 'a')}}, {}, "请将问题缩短到 8000 字节以内"},
        {"unknown backend",
         {{"message", "网络"}, {"backend", "openai"}, {"model", "m1"}},
         {},
         "请选择已连接的本地模型"},
        {"drive server not running",
         {{"message", "网络"}, {"backend", "bundled"}, {"model", "m1"}},
         {},
         "请选择已连接的本地模型"},
        {"no model", {{"message", "网络"}, {"backend", "ollama"}}, listsM1, "请选择已连接的本地模型"},
        {"model not listed",
         {{"message", "网络"}, {"backend", "ollama"}, {"model", "m2"}},
         listsM1,
         "所选本地模型已不可用，请刷新后重试"},
        {"service gone", chat, {}, "所选本地模型已不可用，请刷新后重试"},
        {"chat status", chat, with(listsM1, {"--chat-status", "500"}), "本地模型返回状态 500；体检和维护向导仍可使用"},
        {"chat redirect", chat, with(listsM1, {"--chat-status", "307"}),
         "本地模型返回状态 307；体检和维护向导仍可使用"},
        {"chat connection dropped", chat, with(listsM1, {"--chat-drop"}), "本地模型响应失败：连接失败或回答中途断开"},
        {"blank answer", chat, with(listsM1, {"--reply", " \n\u3000"}),
         "模型没有返回可展示的回答，请使用维护向导或调整模型"},
    };
    testing::TempDrive drive;
    for (const Case& c : cases) {
        std::optional<StandIn> ollama;
        if (!c.ollama.empty()) ollama.emplace("ollama_standin", c.ollama);
        testing::LocalBackendPorts ports(ollama ? ollama->port() : testing::unusedPort());
        auto plan = maintenancePlan(Context::background(), drive, c.input);
        ASSERT_FALSE(plan) << c.name;
        EXPECT_EQ(plan.error().message, c.error) << c.name;
    }
    // 8000 bytes after trimming are still a question.
    EXPECT_TRUE(
        maintenancePlan(Context::background(), drive, {{"message", " " + std::string(8000, 'a') + " "}}));
}

const Json kNetworkChat = {{"message", "网络"}, {"backend", "ollama"}, {"model", "m1"}};
const std::string kOllamaReply = "先查看启用的网卡和地址，再区分 DNS 与代理问题。";

std::vector<std::string> ollamaArguments(const std::filesystem::path& record, std::vector<std::string> more) {
    more.insert(more.begin(), {"--models", "m1", "--record", pathToUtf8(record)});
    return more;
}

// The streamed answer reaches the caller as it grows and ends as the same plan; the metrics come
// from the usage chunk, or from the stream's own count when there is none. A plain JSON answer to
// a stream request is still read.
TEST(MaintenancePlan, AStreamedAnswerGrowsAndEndsAsThePlan) {
    struct Case {
        std::vector<std::string> arguments;
        std::size_t growth;  // how many times the text grows
        std::int64_t promptTokens;
        std::int64_t completionTokens;
    };
    const std::vector<Case> cases = {
        {{"--chunk-ms", "50", "--pieces", "4"}, 4, 210, 32},
        {{"--pieces", "5", "--stream-fault", "no-usage"}, 5, 0, 5},
        {{"--plain"}, 0, 210, 32},
    };
    testing::TempDrive drive;
    for (const Case& c : cases) {
        StandIn ollama("ollama_standin", ollamaArguments(drive / "record.txt", c.arguments));
        ASSERT_NE(ollama.port(), 0);
        testing::LocalBackendPorts ports(ollama.port());
        std::vector<std::string> seen;
        auto plan = maintenancePlan(Context::background(), drive, kNetworkChat,
                                    [&](const std::string& soFar) { seen.push_back(soFar); });
        ASSERT_TRUE(plan) << c.arguments[0] << ": " << plan.error().message;
        EXPECT_EQ(plan->reply, kOllamaReply);
        EXPECT_EQ(plan->metrics->promptTokens, c.promptTokens) << c.arguments[0];
        EXPECT_EQ(plan->metrics->completionTokens, c.completionTokens) << c.arguments[0];
        ASSERT_EQ(seen.size(), c.growth) << c.arguments[0];
        for (std::size_t i = 1; i < seen.size(); ++i)
            EXPECT_TRUE(seen[i].starts_with(seen[i - 1]) && seen[i].size() > seen[i - 1].size()) << seen[i];
        if (!seen.empty()) {
            EXPECT_EQ(seen.back(), kOllamaReply);
        }
    }
}

// A stream that breaks off, sends a bad event, runs over the cap, goes quiet past the deadline or
// is stopped gives no plan, whatever was shown of it; a stop closes the connection. Each failure is
// worded for the user, with no text of the JSON parser or the HTTP client, and a stop and a time-out
// keep their kinds.
TEST(MaintenancePlan, AStreamThatFailsGivesNoPlan) {
    struct Case {
        std::string fault;
        std::string error;
        ErrorKind kind = ErrorKind::OutsideService;
    };
    const std::vector<Case> cases = {
        // WinHTTP reports no error of its own for a cut chunked body; curl does: both read the same.
        {"cut", "本地模型响应失败：连接失败或回答中途断开"},
        {"malformed", "本地模型响应格式异常"},
        // The cap ends the read inside the long event, whose JSON then stops in the middle of a string.
        {"oversize", "本地模型响应格式异常"},
        {"stall", "本地模型没有及时回答", ErrorKind::TimedOut},
        {"stop", "本地模型的回答已停止", ErrorKind::Cancelled},
    };
    testing::TempDrive drive;
    for (const Case& c : cases) {
        const auto record = drive / (c.fault + ".txt");
        std::vector<std::string> arguments = {"--chunk-ms", "100", "--tokens", "40"};
        if (c.fault != "stop") arguments.insert(arguments.end(), {"--stream-fault", c.fault});
        StandIn ollama("ollama_standin", ollamaArguments(record, arguments));
        ASSERT_NE(ollama.port(), 0);
        testing::LocalBackendPorts ports(ollama.port());
        // The stall outlasts this deadline (which leaves the slower Wine build time for the model
        // list and the system facts before the request); the stop comes with the first words.
        Context context = Context::background().withTimeout(std::chrono::seconds(c.fault == "stall" ? 8 : 60));
        std::string shown;
        auto plan = maintenancePlan(context, drive, kNetworkChat, [&](const std::string& soFar) {
            shown = soFar;
            if (c.fault == "stop") context.cancel();
        });
        ASSERT_FALSE(plan) << c.fault;
        // Two pieces come before the fault, since Wine's WinHTTP hands a piece on only once the
        // next one begins.
        EXPECT_FALSE(shown.empty()) << c.fault << ": the first words arrived before the failure";
        EXPECT_EQ(plan.error().message, c.error) << c.fault;
        EXPECT_EQ(plan.error().kind, c.kind) << c.fault;
        if (c.fault != "stop") continue;
        // The stand-in notices the closed connection when it next writes.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline &&
               testing::recordedLines(record).back() != Json{{"event", "closed"}})
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(testing::recordedLines(record).back(), (Json{{"event", "closed"}}));
    }
}

// The drive's server ends its stream in its own ways: at the token limit, which the plan keeps,
// or with an error event carrying its reason, which the failure carries on. A prompt longer than
// its context it refuses before it writes anything, which the failure says in words of its own.
TEST(MaintenancePlan, TheDriveServersStreamIsReadToItsEnd) {
    struct Case {
        std::string mode;
        bool cut = false;
        std::string error;  // empty: a plan
        std::string errorID = "error.local.server_error";
    };
    const std::string tooLong = "这段对话对本地模型来说太长，超出了它的上下文大小；请新建对话再问";
    const std::vector<Case> cases = {
        {"stream 0 3"},
        {"stream 0 3 length", true},
        {"stream 0 3 error", false, "本地模型报告错误：Failed to parse input at pos 42: <tool_call>"},
        {"stream 0 3 error-line", false, "本地模型报告错误：Context size has been exceeded"},
        {"too-long", false, tooLong, "error.local.context_full"},
        {"too-long-old", false, tooLong, "error.local.context_full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        testing::TempDrive drive;
        StandIn llama = testing::startLlamaStandIn(drive, "m", c.mode);
        ASSERT_NE(llama.port(), 0);
        testing::LocalBackendPorts ports;
        bundledServer(drive).publish({llama.url(), testing::kStandInKey});
        std::string shown;
        auto plan = maintenancePlan(Context::background(), drive,
                                    {{"message", "想用离线AI"}, {"backend", "bundled"}, {"model", "m"}},
                                    [&](const std::string& soFar) { shown = soFar; });
        EXPECT_EQ(shown.empty(), c.mode.starts_with("too-long"));
        if (!c.error.empty()) {
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error().message, c.error);
            EXPECT_EQ(plan.error().id, c.errorID);
            continue;
        }
        ASSERT_TRUE(plan) << plan.error().message;
        EXPECT_EQ(plan->reply, "请先点击体检按钮，确认内存和磁盘空间。");
        EXPECT_EQ(plan->cutAtLimit, c.cut);
        EXPECT_EQ(toJson(*plan).value("cut_at_limit", false), c.cut);
        EXPECT_EQ(plan->metrics->completionTokens, 45);
    }
}

}  // namespace
}  // namespace tamrik
