/*
 * Follows the AI manifest from JSON text to the status of a drive. decodeAIManifest is tried on
 * hand-written text, aiManifest on the catalog built into the program, and bundleStatus and
 * bundledAI compare a manifest with the files on a temporary drive. A few bytes stand for the
 * model and the engine, since the status depends on files being there and not on their content.
 */
#include "localai/ai_manifest.h"

#include <gtest/gtest.h>

#include "core/build_platform.h"
#include "localai/bundled_ai.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

// Lets the hand-built manifest below pass the platform check on whichever system the tests run.
const std::string kThisPlatform = buildPlatform();

TEST(AIManifest, DecodesKnownKeysAndRefusesWrongTypes) {
    auto manifest =
        decodeAIManifest(R"({"ready":true,"platform":"windows/amd64","model_name":"M","model_path":"models/m.gguf",
        "model_sha256":"ab","engine_path":"runtime/x/llama-server","engine_files":[{"path":"runtime/x/a.dll","sha256":"cd",
        "size":3},{"path":"runtime/x/llama-server"}],"gpu_layers":-1,"engine_version":"b1","archive":{"url":"u"}})");
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_TRUE(manifest->ready);
    EXPECT_EQ(manifest->platform, "windows/amd64");
    EXPECT_EQ(manifest->modelName, "M");
    EXPECT_EQ(manifest->modelPath, "models/m.gguf");
    EXPECT_EQ(manifest->modelSHA, "ab");
    EXPECT_EQ(manifest->enginePath, "runtime/x/llama-server");
    ASSERT_EQ(manifest->engineFiles.size(), 2u);
    EXPECT_EQ(manifest->engineFiles[0].path, "runtime/x/a.dll");
    EXPECT_EQ(manifest->engineFiles[0].sha256, "cd");
    // A missing hash is read as an empty string and is no error, so code using the list has to
    // expect entries without one.
    EXPECT_EQ(manifest->engineFiles[1].sha256, "");
    EXPECT_EQ(manifest->gpuLayers, -1);
    // An absent gpu_layers means 0, while the -1 above is kept as given and not clamped.
    EXPECT_EQ(decodeAIManifest("{}")->gpuLayers, 0);

    // From text that is no JSON, through JSON that is no object, to known keys with the wrong
    // type. A number in quotes is not converted, and one bad list element refuses the whole
    // manifest.
    for (const char* broken : {"", "[]", R"({"ready":"true"})", R"({"engine_files":{}})", R"({"engine_files":["a"]})",
                               R"({"gpu_layers":"99"})", R"({"model_name":7})"})
        EXPECT_FALSE(decodeAIManifest(broken)) << broken;
}

TEST(AIManifest, TheBuildCarriesTheCatalogOfItsOwnPlatform) {
    auto manifest = aiManifest();
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_TRUE(manifest->ready);
    EXPECT_TRUE(forThisPlatform(*manifest));
    EXPECT_EQ(manifest->modelName, "Qwen3.5-0.8B-Q4_0");
    EXPECT_EQ(manifest->modelPath, "models/Qwen3.5-0.8B-Q4_0.gguf");
    EXPECT_EQ(manifest->gpuLayers, 0);
#ifdef _WIN32
    // The folder, the executable's name and the file count differ by platform; the count includes
    // the executable.
    const std::string folder = "runtime/windows-x64/";
    EXPECT_EQ(manifest->enginePath, folder + "llama-server.exe");
    EXPECT_EQ(manifest->engineFiles.size(), 30u);
#else
    const std::string folder = "runtime/linux-x64/";
    EXPECT_EQ(manifest->enginePath, folder + "llama-server");
    EXPECT_EQ(manifest->engineFiles.size(), 29u);
#endif
    bool listsTheExecutable = false;
    for (const EngineFile& file : manifest->engineFiles) {
        EXPECT_TRUE(file.path.starts_with(folder)) << file.path;
        // One match anywhere in the list is enough. The count alone would not notice that the
        // executable had been replaced by some other file.
        listsTheExecutable |= file.path == manifest->enginePath;
    }
    EXPECT_TRUE(listsTheExecutable);
}

// The steps share one drive that fills up as they go, so their order matters: each expectation
// relies on what the earlier steps wrote.
TEST(BundledAI, PresentOnlyWithBothFilesOfThisPlatform) {
    testing::TempDrive drive;
    // No hashes and no engine file list are set, and the bundle can still be reported as present.
    AIManifest manifest{.ready = true,
                        .platform = kThisPlatform,
                        .modelPath = "models/m.gguf",
                        .enginePath = "runtime/engine/llama-server"};
    auto status = [&](const Expected<AIManifest>& m) { return bundleStatus(m, drive.root()); };
    auto expect = [](const BundleStatus& s, bool present, const std::string& note) {
        EXPECT_EQ(s.present, present) << note;
        EXPECT_EQ(s.note, note);
    };

    expect(status(std::unexpected(Error{"unreadable"})), false, "此构建没有准备可校验的模型运行包");
    AIManifest notReady = manifest;
    notReady.ready = false;
    expect(status(notReady), false, "此构建没有准备可校验的模型运行包");
    AIManifest other = manifest;
    other.platform = "darwin/arm64";
    // The drive is still empty here, so the note also shows that the platform is checked before
    // the files.
    expect(status(other), false, "模型运行包与当前系统不匹配");
    expect(status(manifest), false, "尚未备齐本地模型资源");
    drive.write("models/m.gguf", "GGUF");
    expect(status(manifest), false, "尚未备齐本地模型资源");
    // A directory at the engine's path does not count as the engine. It is removed again below,
    // but runtime/engine stays, so the copy under app/ is found even though a runtime folder
    // exists.
    std::filesystem::create_directories(drive / "runtime/engine/llama-server");
    expect(status(manifest), false, "尚未备齐本地模型资源");
    std::filesystem::remove(drive / "runtime/engine/llama-server");
    drive.write("app/runtime/engine/llama-server", "engine");  // the runtime may live under app/
    expect(status(manifest), true, "本盘模型与运行时已备齐，启动前会校验文件");
    AIManifest outside = manifest;
    outside.modelPath = "../m.gguf";
    // A path that climbs out of the drive gives the path error as its note, not the note for
    // missing files.
    expect(status(outside), false, "无效的便携路径");
}

TEST(BundledAI, ReadsThisBuildsCatalog) {
    testing::TempDrive drive;
    auto manifest = aiManifest();
    ASSERT_TRUE(manifest);
    EXPECT_FALSE(bundledAI(drive.root()).present);
    drive.write(manifest->modelPath, "GGUF");
    drive.write(manifest->enginePath, "engine");
    EXPECT_TRUE(bundledAI(drive.root()).present);
}

}  // namespace
}  // namespace tamrik
