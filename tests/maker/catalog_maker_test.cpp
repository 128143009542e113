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

}  // namespace
}  // namespace tamrik
