#include "inspect/reports.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/utf8.h"
#include "inspect/resource_scan.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;
using testing::TempDrive;

std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> names;
    for (const auto& [key, value] : object.items()) names.push_back(key);
    return names;
}

// A valid report object padded with spaces to exactly `size` bytes.
std::string reportOfSize(const std::string& id, std::size_t size) {
    std::string bytes = "{\"id\":\"" + id + "\"}";
    return bytes + std::string(size - bytes.size(), ' ');
}

TEST(CreateReport, WritesANewFileAndReturnsWhatItWrote) {
    TempDrive drive;
    drive.write("models/m.gguf", "abc");
    auto created = createReport(drive);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(keys(*created), (std::vector<std::string>{"id", "path", "report"}));
    const std::string id = (*created)["id"];
    EXPECT_EQ(id.size(), 28u);
    EXPECT_EQ((*created)["path"], "data/reports/" + id + ".json");

    const Json& report = (*created)["report"];
    EXPECT_EQ(keys(report), (std::vector<std::string>{"id", "created_at", "system", "resources", "scope"}));
    EXPECT_EQ(report["id"], id);
    EXPECT_TRUE(std::regex_match(report["created_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
        << report["created_at"];
    EXPECT_EQ(report["system"]["portable_root"], pathToUtf8(drive.root()));
    EXPECT_EQ(report["resources"], toJson(scanResources(drive.root())));
    EXPECT_EQ(report["resources"]["files"][0]["path"], "models/m.gguf");
    EXPECT_EQ(report["scope"], "本机只读检测；未执行修复、格式化、重装或云端模型调用。");
    EXPECT_EQ(drive.read("data/reports/" + id + ".json"), storedJson(report));

    auto second = createReport(drive);
    ASSERT_TRUE(second);
    Json newer = (*second)["report"], older = report;
    EXPECT_NE(newer["id"], older["id"]);
    if (newer["id"].get<std::string>() < older["id"].get<std::string>()) std::swap(newer, older);
    EXPECT_EQ(*listReports(drive.root()), Json::array({newer, older}));
}

TEST(CreateReport, FailsWhenAFileBlocksTheFolder) {
    TempDrive drive;
    drive.write("data/reports", "x");
    auto created = createReport(drive);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, "便携数据目录被文件占用");
}

// The 50 greatest names among valid report files, greatest first; other entries do not count.
TEST(ListReports, NewestFiftyValidReports) {
    TempDrive drive;
    std::vector<Json> expected;
    drive.write("data/reports/zz-limit.json", reportOfSize("limit", 2097152));
    expected.push_back(Json{{"id", "limit"}});
    for (int i = 59; i >= 0; --i) {
        Json report = {{"id", "r" + std::to_string(i)}, {"z", i}, {"a", Json::array()}};  // stored key order kept
        drive.write("data/reports/r" + std::to_string(100 + i) + ".json", storedJson(report));
        if (expected.size() < 50) expected.push_back(report);
    }
    for (const auto& [name, bytes] : std::initializer_list<std::pair<const char*, std::string>>{
             {"zz-over.json", reportOfSize("over", 2097153)},
             {"zz-broken.json", "{\"id\":"},
             {"zz-array.json", "[{\"id\":\"array\"}]"},
             {"zz-trailing.json", "{\"id\":\"trailing\"} {}"},
             {"zz-upper.JSON", "{\"id\":\"upper\"}"},
             {"zz-text.txt", "{\"id\":\"text\"}"},
             {"zz-folder.json/inner.json", "{\"id\":\"inner\"}"},
         })
        drive.write(std::string("data/reports/") + name, bytes);

    auto reports = listReports(drive.root());
    ASSERT_TRUE(reports) << reports.error().message;
    EXPECT_EQ(*reports, Json(expected));
}

TEST(ListReports, MissingOrBlockedFolder) {
    TempDrive drive;
    auto empty = listReports(drive.root());
    ASSERT_TRUE(empty);
    EXPECT_EQ(replyJson(*empty), "[]\n");

    drive.write("data/reports", "x");  // not a folder: the system's error
    EXPECT_FALSE(listReports(drive.root()));
    fs::remove_all(drive / "data");
    drive.write("data", "x");
    EXPECT_EQ(listReports(drive.root()).error().message, "便携数据目录被文件占用");
}

}  // namespace
}  // namespace tamrik
