// The drive's model runtime started for real: the llama-server stand-in sits at the manifest's
// engine path of a fixture drive and checks the command line and key it is given.
#include "localai/model_runtime.h"

#include <gtest/gtest.h>

#include "core/build_platform.h"
#include "localai/local_backends.h"
#include "platform/listener_owner.h"
#include "platform/process_table.h"
#include "localai/bundled_server.h"
#include "local_services.h"
#include "platform/sha256.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

const std::string kModel = "models/m.gguf";
const std::string kEngineDirectory = "runtime/engine";

// A drive with a model file and the stand-in as its engine, and the manifest that describes them.
struct ModelDrive {
    testing::TempDrive drive;
    AIManifest manifest;

    explicit ModelDrive(const std::string& mode = {}) {
        const std::string engine = kEngineDirectory + "/" + testing::fixturePath("llama_server_standin").filename().string();
        drive.write(kModel, "GGUF model bytes");
        drive.write(kEngineDirectory + "/standin-mode.txt", mode);
        fs::copy_file(testing::fixturePath("llama_server_standin"), drive / engine);
        manifest = {.ready = true,
                    .platform = buildPlatform(),
                    .modelName = "Stand-in-Q4_0",
                    .modelPath = kModel,
                    .modelSHA = platform::sha256Hex(drive.read(kModel)),
                    .enginePath = engine,
                    .engineFiles = {{engine, platform::sha256Hex(drive.read(engine))}}};
    }
    ~ModelDrive() { bundledServer(drive).stop(); }

    Expected<Json> start(const Context& context = Context::background().withTimeout(std::chrono::seconds(60))) {
        return startModelWith(context, drive, manifest);
    }
    std::vector<fs::path> logs() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(drive / "data/logs", error)) files.push_back(entry.path());
        return files;
    }
    std::string log() const { return drive.read("data/logs/" + pathToUtf8(logs().at(0).filename())); }
    bool engineStarted() const { return fs::exists(drive / (kEngineDirectory + "/standin-received.txt")); }
    bool recorded() const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(drive / "data/locks", error))
            if (entry.path().filename().string().starts_with("model-server-")) return true;
        return false;
    }
};

TEST(ModelRuntime, ThreadsAreHalfTheProcessorsFromOneToEight) {
    const std::pair<int, int> cases[] = {{1, 1}, {2, 1}, {3, 1}, {12, 6}, {16, 8}, {32, 8}};
    for (auto [processors, threads] : cases) EXPECT_EQ(modelThreads(processors), threads) << processors;
}

TEST(ModelRuntime, StartsOnlyWhenConfirmedWithTheBooleanTrue) {
    ModelDrive model;
    for (const Json& input : {Json::object(), Json{{"confirmed", "true"}}, Json{{"confirmed", false}}}) {
        auto started = startModel(Context::background(), model.drive, input);
        ASSERT_FALSE(started) << input.dump();
        EXPECT_EQ(started.error().message, "请确认启动本盘模型；将使用电脑的 CPU 和内存");
    }
    EXPECT_FALSE(model.engineStarted());
}

TEST(ModelRuntime, StartsUntilReadyOnceThenStops) {
    ModelDrive model;
    auto started = model.start();
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ((*started)["ready"], true);
    EXPECT_EQ((*started)["model"], "Stand-in-Q4_0");
    EXPECT_GT((*started)["pid"].get<int>(), 0);
    const int port = (*started)["port"];
    EXPECT_EQ((*started)["backend"], "bundled");
    EXPECT_EQ((*started)["mode"], "CPU-only");
    EXPECT_EQ((*started)["cloud_requests"], 0);
    EXPECT_EQ(backendURL(model.drive, "bundled"), "http://127.0.0.1:" + std::to_string(port));

    // What the stand-in was given: the 19 arguments (it refuses others) and a key nobody stored.
    auto received = testing::recordedLines(model.drive / (kEngineDirectory + "/standin-received.txt"));
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0]["arguments"][1], pathToUtf8(model.drive / kModel));
    EXPECT_EQ(received[0]["arguments"][13], "0");
    EXPECT_EQ(bundledServer(model.drive).address()->key, received[0]["api_key"].get<std::string>());
    ASSERT_EQ(model.logs().size(), 1u);
    EXPECT_NE(model.log().find("loading model"), std::string::npos);
    // The key lives only in the child's environment: no file the program wrote holds it.
    const std::string key = received[0]["api_key"];
    for (const auto& entry : fs::recursive_directory_iterator(model.drive / "data")) {
        if (!entry.is_regular_file()) continue;
        std::string relative = pathToUtf8(fs::relative(entry.path(), model.drive.root()));
        EXPECT_EQ(model.drive.read(relative).find(key), std::string::npos) << relative;
    }
#ifndef _WIN32
    EXPECT_EQ(fs::status(model.drive / "data/logs").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(model.logs()[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif

    auto again = model.start();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, (Json{{"ready", true}, {"model", "Stand-in-Q4_0"}, {"already_running", true}}));
    EXPECT_EQ(testing::recordedLines(model.drive / (kEngineDirectory + "/standin-received.txt"))[0], received[0]);
    EXPECT_EQ(model.logs().size(), 1u);

    // Recorded as this process's server while it runs, so that a later start can tell it from the user's.
    const int pid = (*started)["pid"];
    auto record = readJson(model.drive.read("data/locks/model-server-" + std::to_string(pid) + ".json"), 4096);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (Json{{"pid", pid},
                             {"started", platform::runningProcess(pid)->started},
                             {"tamrik_pid", platform::thisProcess()->id},
                             {"tamrik_started", platform::thisProcess()->started},
                             {"root", pathToUtf8(model.drive.root())}}));

    EXPECT_EQ(stopModel(model.drive), (Json{{"stopped", true}}));
    EXPECT_FALSE(model.recorded());
    EXPECT_FALSE(backendURL(model.drive, "bundled"));
    EXPECT_FALSE(bundledServer(model.drive).address());
    EXPECT_EQ(stopModel(model.drive),
              (Json{{"stopped", false},
                    {"note", "本程序没有在此目录启动模型，不会停止其他本地服务"},
                    {"note_id", "text.model.not_ours"},
                    {"note_args", Json::object()}}));
}

TEST(ModelRuntime, ClosingTheDriveEndsItsServer) {
    ModelDrive model;
    auto started = model.start();
    ASSERT_TRUE(started) << started.error().message;
    bundledServer(model.drive).stop();
    EXPECT_FALSE(backendURL(model.drive, "bundled"));
    EXPECT_EQ(stopModel(model.drive)->at("stopped"), false);

    // A drive closed with its server running takes the server with it.
    std::uint16_t port = 0;
    {
        Drive closing(model.drive.root());
        auto again = startModelWith(Context::background().withTimeout(std::chrono::seconds(60)), closing, model.manifest);
        ASSERT_TRUE(again) << again.error().message;
        port = (*again)["port"];
        EXPECT_EQ(platform::loopbackListenerOwner(port), platform::ListenerOwner::ThisAccount);
    }
    EXPECT_EQ(platform::loopbackListenerOwner(port), platform::ListenerOwner::Nobody);
}

TEST(ModelRuntime, ChangedModelStartsNothingAndWritesNoLog) {
    ModelDrive model;
    std::string bytes = model.drive.read(kModel);
    bytes[3] ^= 1;
    model.drive.write(kModel, bytes);
    auto started = model.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "本地资源校验不通过：models/m.gguf");
    EXPECT_FALSE(model.engineStarted());
    EXPECT_FALSE(fs::exists(model.drive / "data/logs"));
    EXPECT_FALSE(backendURL(model.drive, "bundled"));
    EXPECT_EQ(stopModel(model.drive)->at("stopped"), false);
}

TEST(ModelRuntime, ServerThatNeverListsTheModelFails) {
    struct Case {
        std::string mode;
        std::string message;
        std::string logged;
    };
    const Case cases[] = {
        {"exit", "推理程序启动后退出，请查看本盘 data/logs 中的模型日志", "failed to load the model"},
        {"never-ready", "启动超时，本次启动的模型进程已停止", "listening on 127.0.0.1"},
    };
    for (const Case& c : cases) {
        ModelDrive model(c.mode);
        auto started = model.start(Context::background().withTimeout(std::chrono::seconds(3)));
        ASSERT_FALSE(started) << c.mode;
        EXPECT_EQ(started.error().message, c.message) << c.mode;
        ASSERT_EQ(model.logs().size(), 1u) << c.mode;
        // The start's own end: nobody else stopped it, and its watcher cleaned up after it.
        BundledServer& server = bundledServer(model.drive);
        MutexLock lock(server.lock);
        ASSERT_TRUE(server.process) << c.mode;
        EXPECT_TRUE(server.process->waitDone(std::chrono::seconds(30))) << c.mode;
        EXPECT_FALSE(backendURL(model.drive, "bundled")) << c.mode;
        EXPECT_FALSE(model.recorded()) << c.mode;
        EXPECT_NE(model.log().find(c.logged), std::string::npos) << c.mode;
    }
}

}  // namespace
}  // namespace tamrik
