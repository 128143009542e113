#include "settings/ui_settings.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_drive.h"

namespace tamrik {
namespace {

using testing::TempDrive;

const std::string kUIChanged = "界面语言设置已变化，请刷新后重试";
const std::string kUIDamaged = "界面语言设置损坏，原文件已保留";
const std::string kUnsupported = "仅支持简体中文、English 或自动选择";

Expected<UISettings> save(TempDrive& drive, const std::string& revision, const Json& language) {
    return uiSettingsSave(drive, {{"expected_revision", revision}, {"language", language}});
}

TEST(UISettings, FreshDriveSaveAndStaleRevision) {
    TempDrive drive;
    auto initial = uiSettingsGet(drive);
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->revision, "initial");
    EXPECT_EQ(initial->language, "auto");

    auto saved = save(drive, "initial", "en");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->language, "en");
    EXPECT_EQ(saved->revision.size(), 28u);
    EXPECT_EQ(drive.read("data/settings/ui.json"),
              "{\n  \"revision\": \"" + saved->revision + "\",\n  \"language\": \"en\"\n}");

    EXPECT_EQ(save(drive, "initial", "zh-CN").error().message, kUIChanged);
    EXPECT_EQ(save(drive, "", "zh-CN").error().message, kUIChanged);
    EXPECT_EQ(uiSettingsSave(drive, {{"language", "zh-CN"}}).error().message, kUIChanged);
    EXPECT_EQ(uiSettingsGet(drive)->revision, saved->revision);
}

TEST(UISettings, SavingTheSameLanguageWritesNothing) {
    TempDrive drive;
    auto first = save(drive, "initial", "zh-CN");
    ASSERT_TRUE(first);
    auto before = std::filesystem::last_write_time(drive / "data/settings/ui.json");
    auto again = save(drive, first->revision, "zh-CN");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->revision, first->revision);
    EXPECT_EQ(std::filesystem::last_write_time(drive / "data/settings/ui.json"), before);
    EXPECT_FALSE(std::filesystem::exists(drive / "data/backups"));

    TempDrive fresh;  // "auto" is already the default: nothing to write
    EXPECT_EQ(save(fresh, "initial", "auto")->revision, "initial");
    EXPECT_FALSE(std::filesystem::exists(fresh / "data/settings/ui.json"));
}

TEST(UISettings, OnlyTheThreeExactLanguagesAreAccepted) {
    TempDrive drive;
    for (const Json& language : {Json("EN"), Json("zh-cn"), Json("fr"), Json(""), Json(1), Json(nullptr)})
        EXPECT_EQ(save(drive, "initial", language).error().message, kUnsupported) << language.dump();
}

TEST(UISettings, DamagedFilesBlockBothActionsAndStayUntouched) {
    const std::string cases[] = {
        R"({"revision":"r1","language":"fr"})",
        R"({"revision":"","language":"en"})",
        R"({"revision":"r1","language":"en")",
        R"({"revision":1,"language":"en"})",
        R"([])",
        R"({"revision":"r1","language":"en"} {})",
        R"({"revision":"r1","language":"en","pad":")" + std::string(4096, 'x') + "\"}",
    };
    for (const std::string& bytes : cases) {
        TempDrive drive;
        drive.write("data/settings/ui.json", bytes);
        EXPECT_EQ(uiSettingsGet(drive).error().message, kUIDamaged) << bytes;
        EXPECT_EQ(save(drive, "r1", "zh-CN").error().message, kUIDamaged);
        EXPECT_EQ(drive.read("data/settings/ui.json"), bytes);
        EXPECT_EQ(requestLanguage(drive, Json::object()), "zh-CN");
    }
}

TEST(UISettings, MissingRevisionReadsAsInitialAndUnknownKeysAreIgnored) {
    TempDrive drive;
    drive.write("data/settings/ui.json", R"({"language":"en","theme":"dark"})");
    auto settings = loadUISettings(drive);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->revision, "initial");
    EXPECT_EQ(settings->language, "en");
}

TEST(UISettings, RequestLanguage) {
    TempDrive drive;
    EXPECT_EQ(requestLanguage(drive, Json::object()), "zh-CN");
    EXPECT_EQ(requestLanguage(drive, {{"locale", "en"}}), "en");
    ASSERT_TRUE(save(drive, "initial", "en"));
    EXPECT_EQ(requestLanguage(drive, Json::object()), "en");
    EXPECT_EQ(requestLanguage(drive, {{"locale", "zh-CN"}}), "zh-CN");
    EXPECT_EQ(requestLanguage(drive, {{"locale", "EN"}}), "en");  // not a locale: the stored choice
    EXPECT_EQ(requestLanguage(drive, {{"locale", "zh"}}), "en");

    TempDrive automatic;
    automatic.write("data/settings/ui.json", R"({"revision":"r","language":"auto"})");
    EXPECT_EQ(requestLanguage(automatic, {{"locale", "fr"}}), "zh-CN");
}

TEST(UISettings, ConcurrentSavesWithOneRevisionLetExactlyOneWin) {
    TempDrive drive;
    std::vector<Expected<UISettings>> outcomes(8, std::unexpected(Error{}));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        threads.emplace_back([&, i] { outcomes[i] = save(drive, "initial", i % 2 ? "en" : "zh-CN"); });
    for (std::thread& thread : threads) thread.join();
    int wins = 0;
    for (const auto& outcome : outcomes) {
        if (outcome) ++wins;
        else EXPECT_EQ(outcome.error().message, kUIChanged);
    }
    EXPECT_EQ(wins, 1);
}

TEST(UISettings, AFileHoldingJustNullReadsAsTheDefaults) {
    for (const std::string bytes : {"null", " null\n"}) {
        TempDrive drive;
        drive.write("data/settings/ui.json", bytes);
        auto settings = uiSettingsGet(drive);
        ASSERT_TRUE(settings) << settings.error().message;
        EXPECT_EQ(settings->revision, "initial");
        EXPECT_EQ(settings->language, "auto");
        auto saved = save(drive, "initial", "en");
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(loadUISettings(drive)->revision, saved->revision);
    }
    for (const std::string bytes : {"", "nul", "null null", "[null]"}) {
        TempDrive drive;
        drive.write("data/settings/ui.json", bytes);
        EXPECT_EQ(loadUISettings(drive).error().message, kUIDamaged) << bytes;
    }
}

}  // namespace
}  // namespace tamrik
