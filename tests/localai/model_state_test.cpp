#include "localai/model_state.h"

#include <gtest/gtest.h>

#include "local_services.h"
#include "localai/ai_manifest.h"

namespace tamrik {
namespace {

const std::string kNoModels =
    "尚未发现模型权重。断网时可先使用体检、资源扫描和维护向导；完整离线 AI 需要提前备好推理程序与模型包。";
const std::string kWeightsOnly =
    "盘内有模型权重，尚未连接推理服务。需要匹配的平台运行时；放入 GGUF 文件不等于模型已经启动。";
const std::string kServices = "已有本地模型服务，可选择模型进行离线对话。速度与能力需要在这台电脑上实际验证。";

TEST(InspectModels, NothingAnywhere) {
    testing::TempDrive drive;
    testing::LocalBackendPorts ports;
    ModelState state = inspectModels(Context::background(), drive);
    EXPECT_EQ(replyJson(toJson(state)), replyJson(Json{{"files", Json::array()},
                                                       {"services", Json::array()},
                                                       {"ready", false},
                                                       {"advice", kNoModels},
                                                       {"bundled", false},
                                                       {"bundle_note", "尚未备齐本地模型资源"}}));
}

TEST(InspectModels, GGUFFilesInAnyLetterCaseUnderModelsOnly) {
    testing::TempDrive drive;
    testing::LocalBackendPorts ports;
    drive.write("models/A.GGUF", "x");
    drive.write("models/sub/b.gguf", "xy");
    drive.write("models/readme.txt", "x");
    drive.write("models/c.gguf.part", "x");
    drive.write("packages/d.gguf", "x");
    ModelState state = inspectModels(Context::background(), drive);
    std::vector<std::string> paths;
    for (const Resource& file : state.files)
        paths.push_back(file.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"models/A.GGUF", "models/sub/b.gguf"}));
    EXPECT_FALSE(state.ready);
    EXPECT_TRUE(state.services.empty());
    EXPECT_EQ(state.advice, kWeightsOnly);
}

TEST(InspectModels, ListsTheServicesThatAnswerInBackendOrder) {
    testing::TempDrive drive;
    auto manifest = aiManifest();
    ASSERT_TRUE(manifest);
    drive.write(manifest->modelPath, "GGUF");
    drive.write(manifest->enginePath, "engine");
    testing::StandIn ollama("ollama_standin", {"--models", "qwen3:0.6b,gemma3:1b"});
    testing::StandIn llama = testing::startLlamaStandIn(drive, "Qwen3.5-0.8B-Q4_0");
    ASSERT_NE(ollama.port(), 0);
    ASSERT_NE(llama.port(), 0);

    {  // llama.cpp on its port is absent: it is simply left out
        testing::LocalBackendPorts ports(ollama.port());
        bundledServer(drive).publish({llama.url(), testing::kStandInKey});
        ModelState state = inspectModels(Context::background(), drive);
        Json services = toJson(state)["services"];
        EXPECT_EQ(services, Json::parse(R"([{"kind":"ollama","model":"qwen3:0.6b","available":true},
            {"kind":"ollama","model":"gemma3:1b","available":true},
            {"kind":"bundled","model":"Qwen3.5-0.8B-Q4_0","available":true}])"));
        EXPECT_TRUE(state.ready);
        EXPECT_EQ(state.advice, kServices);
        EXPECT_TRUE(state.bundled);
        EXPECT_EQ(state.bundleNote, "本盘模型与运行时已备齐，启动前会校验文件");
        EXPECT_EQ(state.files.size(), 2u);  // the catalog's model and the stand-in's
    }
    {  // once the drive's server is gone, only Ollama is left
        bundledServer(drive).withdraw({llama.url(), testing::kStandInKey});
        testing::LocalBackendPorts ports(ollama.port());
        ModelState state = inspectModels(Context::background(), drive);
        ASSERT_EQ(state.services.size(), 2u);
        EXPECT_EQ(state.services.back().model, "gemma3:1b");
    }
}

}  // namespace
}  // namespace tamrik
