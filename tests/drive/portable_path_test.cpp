/*
 * Fixes how path elements and resource strings become paths below a drive root, and which of them
 * are refused. The writablePath tests cover joining, forbidden elements and a file blocking the
 * way. The runtimeResourcePath test adds a lookup whose answer depends on which files exist.
 */
#include "drive/portable_path.h"

#include <gtest/gtest.h>

#include "support/temp_drive.h"

namespace tamrik {
namespace {

using testing::TempDrive;

TEST(WritablePath, JoinsElementsBelowTheRoot) {
    TempDrive drive;
    // No elements at all is valid and gives the root itself.
    EXPECT_EQ(*writablePath(drive.root(), {}), drive.root());
    EXPECT_EQ(*writablePath(drive.root(), {"data", "settings", "ui.json"}), drive / "data/settings/ui.json");
    drive.write("data/settings/ui.json", "{}");
    // The answer is the same before and after the file exists.
    EXPECT_EQ(*writablePath(drive.root(), {"data", "settings", "ui.json"}), drive / "data/settings/ui.json");
    EXPECT_EQ(*writablePath(drive.root(), {"data", "settings"}), drive / "data/settings");  // a directory last
    EXPECT_EQ(*writablePath(drive.root(), {"数据", "报告.json"}), drive.root() / utf8ToPath("数据/报告.json"));
}

TEST(WritablePath, RefusesElementsThatCouldLeaveTheRoot) {
    TempDrive drive;
    // Backslash and colon are ordinary file name characters on Linux but are refused there as
    // well, since on Windows they separate folders or name a drive or stream.
    const PathElements refused[] = {
        {"data", "..", "x"}, {".."}, {"."}, {""}, {"data", ""}, {"C:"}, {"a\\b"}, {"a/b"}, {"data", "x:y"},
    };
    for (const PathElements& elements : refused) {
        auto path = writablePath(drive.root(), elements);
        ASSERT_FALSE(path) << elements.back();
        EXPECT_EQ(path.error().message, "无效的便携路径");
    }
}

TEST(WritablePath, FileWhereADirectoryIsNeeded) {
    TempDrive drive;
    drive.write("data/settings", "not a folder");
    auto path = writablePath(drive.root(), {"data", "settings", "ui.json"});
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message, "便携数据目录被文件占用");
}

TEST(RuntimeResourcePath, FallsBackToAppRuntimeOnlyForRuntimePaths) {
    TempDrive drive;
    drive.write("app/runtime/windows-x64/llama-server.exe", "x");
    // This file exists so that the models lookup below shows that app is not searched for it.
    drive.write("app/models/m.gguf", "x");
    EXPECT_EQ(*runtimeResourcePath(drive.root(), "runtime/windows-x64/llama-server.exe"),
              drive / "app/runtime/windows-x64/llama-server.exe");
    EXPECT_EQ(*runtimeResourcePath(drive.root(), "runtime"), drive / "app/runtime");
    EXPECT_EQ(*runtimeResourcePath(drive.root(), "models/m.gguf"), drive / "models/m.gguf");
    // The whole first element has to be "runtime"; sharing its first letters is not enough.
    EXPECT_EQ(*runtimeResourcePath(drive.root(), "runtimes/x"), drive / "runtimes/x");
    drive.write("runtime/windows-x64/llama-server.exe", "x");
    EXPECT_EQ(*runtimeResourcePath(drive.root(), "runtime/windows-x64/llama-server.exe"),
              drive / "runtime/windows-x64/llama-server.exe");  // the top-level file wins when it exists
    EXPECT_EQ(runtimeResourcePath(drive.root(), "runtime/../x").error().message, "无效的便携路径");
}

}  // namespace
}  // namespace tamrik
