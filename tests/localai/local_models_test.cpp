#include "localai/local_models.h"

#include <gtest/gtest.h>

#include <optional>

#include "local_services.h"

namespace tamrik {
namespace {

using testing::StandIn;

// Every way a model list can fail, and what it lists when it answers. "{base}" in an expected
// error stands for the base address asked.
TEST(QueryLocalModels, ErrorsAndLists) {
    struct Case {
        std::string name;
        std::string kind;
        std::optional<std::vector<std::string>> ollama;  // the Ollama stand-in's arguments
        // An empty string still starts the server, in its working mode; only an absent value means
        // that none runs.
        std::optional<std::string> llama;                // the llama-server stand-in's mode
        std::string error;                               // exact, or a prefix when `prefix`
        bool prefix = false;
        std::vector<std::string> models;
        std::string key = testing::kStandInKey;  // the bundled server's key as the maps hold it
    };
    const std::string moreThanThreeSeconds = "slow 10000";
    // Redirects are reported as a status, not followed. The nested list is 20011 characters long,
    // far over the 64 levels allowed yet within the 32767 that a Windows command line can hold. In
    // the "no usable element" row an empty name, a number as name, a bare string and an entry with
    // only an id are all passed over, and so is the "data" list beside "models".
    const std::vector<Case> cases = {
        {"unknown kind", "openai", {}, {}, "本盘模型尚未启动"},
        {"drive server not started", "bundled", {}, {}, "本盘模型尚未启动"},
        {"nobody listening", "ollama", {}, {}, "端口 {port} 上没有本地模型服务"},
        {"redirect", "ollama", {{"--status", "302"}}, {}, "本地服务尚未就绪：302"},
        {"server error", "ollama", {{"--status", "503"}}, {}, "本地服务尚未就绪：503"},
        {"not JSON", "ollama", {{"--tags-body", "no json"}}, {}, "[json.exception.parse_error", true},
        {"nested too deeply",  // on a command line that Windows still takes whole
         "ollama",
         {{"--tags-body", "{\"models\":" + std::string(10000, '[') + std::string(10000, ']') + "}"}},
         {},
         "JSON nested more than 64 levels deep"},
        {"not an object",
         "ollama",
         {{"--tags-body", "[{\"name\":\"a\"}]"}},
         {},
         "model list: the answer is not a JSON object"},
        {"empty list", "ollama", {{"--tags-body", "{\"models\":[]}"}}, {}, "本地服务尚未提供模型列表"},
        {"no usable element",
         "ollama",
         {{"--tags-body", R"({"models":[{"name":""},{"name":5},"a",{"id":"b"}],"data":[{"id":"c"}]})"}},
         {},
         "本地服务尚未提供模型列表"},
        {"usable elements only",
         "ollama",
         {{"--tags-body", R"({"models":[{"name":"qwen3:0.6b"},7,{"name":"模型 b","size":1}]})"}},
         {},
         "",
         false,
         {"qwen3:0.6b", "模型 b"}},
        {"user's llama.cpp server", "llamacpp", {}, "open", "", false, {"drive-model"}},
        {"drive server", "bundled", {}, "", "", false, {"drive-model"}},
        {"drive server, wrong key", "bundled", {}, "", "本地服务尚未就绪：401", false, {}, "wrong"},
        {"drive server loading", "bundled", {}, "never-ready", "本地服务尚未就绪：503"},
        {"drive server redirects", "bundled", {}, "redirect", "本地服务尚未就绪：302"},
        {"three-second time-out", "bundled", {}, moreThanThreeSeconds, "GET {base}/v1/models: ", true},
    };
    for (const Case& c : cases) {
        // A new drive for each row, since an address published for an earlier one would make
        // "drive server not started" find a server.
        testing::TempDrive drive;
        std::optional<StandIn> service;
        if (c.ollama) service.emplace("ollama_standin", *c.ollama);
        if (c.llama) service.emplace(testing::startLlamaStandIn(drive, "drive-model", *c.llama));
        ASSERT_TRUE(!service || service->port() != 0) << c.name;
        int port = service ? service->port() : testing::unusedPort();
        // Only the kind under test gets the real port. The other one points at a closed port, so a
        // query sent to the wrong backend fails instead of passing by chance.
        testing::LocalBackendPorts ports(c.kind == "ollama" ? port : testing::unusedPort(),
                                         c.kind == "llamacpp" ? port : testing::unusedPort());
        if (c.kind == "bundled" && service) bundledServer(drive).publish({service->url(), c.key});

        auto services = queryLocalModels(Context::background(), drive, c.kind);
        if (!c.error.empty()) {
            ASSERT_FALSE(services) << c.name;
            std::string expected = c.error;
            if (auto at = expected.find("{base}"); at != std::string::npos)
                expected.replace(at, 6, "http://127.0.0.1:" + std::to_string(port));
            if (auto at = expected.find("{port}"); at != std::string::npos) expected.replace(at, 6, std::to_string(port));
            // A prefix is used where the rest of the message is the JSON parser's or the HTTP
            // client's own wording.
            if (c.prefix)
                EXPECT_TRUE(services.error().message.starts_with(expected))
                    << c.name << ": " << services.error().message;
            else
                EXPECT_EQ(services.error().message, expected) << c.name;
            continue;
        }
        ASSERT_TRUE(services) << c.name << ": " << services.error().message;
        std::vector<std::string> models;
        for (const LocalService& s : *services) {
            EXPECT_EQ(s.kind, c.kind) << c.name;
            EXPECT_TRUE(s.available) << c.name;
            models.push_back(s.model);
        }
        // Compares order and number too, so a skipped element must leave no gap or empty name
        // behind.
        EXPECT_EQ(models, c.models) << c.name;
    }
}

TEST(QueryLocalModels, ServicesAreWrittenAsKindModelAvailable) {
    // Compared as text, so the order of the fields and the closing line break are part of what is
    // checked.
    EXPECT_EQ(replyJson(toJson(LocalService{"ollama", "qwen3:0.6b", true})),
              "{\"kind\":\"ollama\",\"model\":\"qwen3:0.6b\",\"available\":true}\n");
}

}  // namespace
}  // namespace tamrik
