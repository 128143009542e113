#include "maker/catalog_maker.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/json.h"
#include "platform/sha256.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

using testing::TempDrive;

TEST(CatalogMaker, FillsDigestsAndSizesFromTheDriveAndKeepsEverythingElse) {
    TempDrive base, drive, output;
    base.write("portable-tools.json", R"([
      {"id":"x","name":"X","directory":"app/tools/x","executable":"x.exe","files":{},"bytes":0,"args":["-a"]},
      {"id":"gone","directory":"app/tools/gone","files":{"old":"kept"},"bytes":7}])");
    base.write("local-ai.json", R"({"model_path":"models/m.gguf","model_sha256":"",
      "engine_files":[{"path":"runtime/w/e.dll","sha256":""},{"path":"runtime/w/missing.dll","sha256":""}]})");
    base.write("picoclaw.json", R"({"path":"runtime/p/picoclaw.exe","sha256":"","version":"1"})");
    base.write("cloud.json", R"({"api_base_url":"https://a.invalid"})");
    drive.write("app/tools/x/x.exe", "program");
    drive.write("app/tools/x/sub/中文.dat", "data!");
    drive.write("models/m.gguf", "weights");
    drive.write("app/runtime/w/e.dll", "engine");  // the runtime may live under app/

    std::ostringstream log;
    ASSERT_TRUE(makeCatalogs(drive.root(), base.root(), output.root(), log));

    Json tools = Json::parse(output.read("portable-tools.json"));
    EXPECT_EQ(tools[0]["files"], (Json{{"sub/中文.dat", platform::sha256Hex("data!")},
                                       {"x.exe", platform::sha256Hex("program")}}));
    EXPECT_EQ(tools[0]["bytes"], 12);
    EXPECT_EQ(tools[0]["args"], Json::array({"-a"}));
    EXPECT_EQ(tools[1]["files"], (Json{{"old", "kept"}}));  // no folder on the drive: unchanged
    Json localAI = Json::parse(output.read("local-ai.json"));
    EXPECT_EQ(localAI["model_sha256"], platform::sha256Hex("weights"));
    EXPECT_EQ(localAI["engine_files"][0]["sha256"], platform::sha256Hex("engine"));
    EXPECT_EQ(localAI["engine_files"][1]["sha256"], "");
    EXPECT_EQ(Json::parse(output.read("picoclaw.json"))["sha256"], "");
    EXPECT_EQ(Json::parse(output.read("cloud.json"))["api_base_url"], "https://a.invalid");
    EXPECT_NE(log.str().find("runtime/w/missing.dll"), std::string::npos);
    EXPECT_NE(log.str().find("app/tools/gone"), std::string::npos);
}

TEST(CatalogMaker, StartsFromThisBuildsCatalogsByDefault) {
    TempDrive drive, output;
    std::ostringstream log;
    ASSERT_TRUE(makeCatalogs(drive.root(), {}, output.root(), log));
    EXPECT_EQ(Json::parse(output.read("tool-library.json")).size(), 19u);
    EXPECT_EQ(Json::parse(output.read("portable-tools.json")).size(), 6u);
}

TEST(CatalogMaker, LeavesOutLaunchFilesAndRefusesFilesTheBaseDoesNotExpect) {
    TempDrive base, drive;
    const std::string made = platform::sha256Hex("made");
    // "e" has no digests yet, as the committed catalogs: every file is expected except those its
    // arguments and note say the tool keeps beside itself. "m" was made from a drive before: it
    // expects exactly what it lists.
    base.write("portable-tools.json", R"([
      {"id":"e","directory":"app/tools/e","executable":"e.exe","files":{"e.exe":""},
       "init_files":{"E.ini":"[E]\n"},"args":["-config","E.ini","-db","E.db"],
       "portable_note":"设置保存在 E.ini 与 e-settings.txt。"},
      {"id":"m","directory":"app/tools/m","executable":"m.exe",
       "files":{"m.exe":")" + made + R"(","lib/a.dll":")" + made + R"(","gone.txt":")" + made + R"("}}])");
    drive.write("app/tools/e/e.exe", "program");
    drive.write("app/tools/e/readme.txt", "official");
    drive.write("app/tools/e/E.ini", "[E]\nchanged by the tool\n");
    drive.write("app/tools/e/e.db", "index");  // names compared without case, as on Windows
    drive.write("app/tools/e/E-Settings.txt", "settings");
    drive.write("app/tools/m/m.exe", "program");
    drive.write("app/tools/m/lib/a.dll", "library");
    drive.write("app/tools/m/lib/trial.log", "log");

    TempDrive refusedOutput;
    std::ostringstream refusedLog;
    auto refused = makeCatalogs(drive.root(), base.root(), refusedOutput.root(), refusedLog);
    ASSERT_FALSE(refused);
    for (const char* extra : {"app/tools/e/e.db", "app/tools/e/E-Settings.txt", "app/tools/m/lib/trial.log"})
        EXPECT_NE(refused.error().message.find(std::string("\n  ") + extra), std::string::npos) << extra;
    for (const char* expected : {"readme.txt", "E.ini", "a.dll"})
        EXPECT_EQ(refused.error().message.find(expected), std::string::npos) << expected;
    EXPECT_TRUE(std::filesystem::is_empty(refusedOutput.root()));  // nothing written

    TempDrive output;
    std::ostringstream log;
    ASSERT_TRUE(makeCatalogs(drive.root(), base.root(), output.root(), log, {.acceptExtra = true}));
    Json tools = Json::parse(output.read("portable-tools.json"));
    EXPECT_EQ(tools[0]["files"], (Json{{"E-Settings.txt", platform::sha256Hex("settings")},
                                       {"e.db", platform::sha256Hex("index")},
                                       {"e.exe", platform::sha256Hex("program")},
                                       {"readme.txt", platform::sha256Hex("official")}}));
    EXPECT_EQ(tools[0]["bytes"], 28);  // without E.ini
    EXPECT_EQ(tools[0]["init_files"], (Json{{"E.ini", "[E]\n"}}));
    EXPECT_EQ(tools[1]["files"], (Json{{"lib/a.dll", platform::sha256Hex("library")},
                                       {"lib/trial.log", platform::sha256Hex("log")},
                                       {"m.exe", platform::sha256Hex("program")}}));
    for (const char* reported : {"left out, written at launch and then the tool's own: E.ini",
                                 "accepted: e.db", "accepted: lib/trial.log", "missing on the drive: gone.txt"})
        EXPECT_NE(log.str().find(reported), std::string::npos) << reported;
}

}  // namespace
}  // namespace tamrik
