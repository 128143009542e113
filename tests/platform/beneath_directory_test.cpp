#include "platform/beneath_directory.h"

#include <gtest/gtest.h>

#include "support/temp_drive.h"

namespace tamrik::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDrive;

// Creating, renaming without replacing and replacing, all on names of the opened folder, which
// was made on the way.
TEST(BeneathDirectory, WritesNameFilesOfTheOpenedFolder) {
    TempDrive drive;
    auto folder = BeneathDirectory::open(drive.root(), {"data", "chat"});
    ASSERT_TRUE(folder) << folder.error().error.message;
    ASSERT_EQ(folder->createFile("a.json", "first"), Created::New);
    EXPECT_EQ(folder->createFile("a.json", "again"), Created::AlreadyThere);
    ASSERT_EQ(folder->createFile("b.json", "second"), Created::New);
    EXPECT_EQ(*folder->renameNoReplace("a.json", "b.json"), Created::AlreadyThere);  // both kept
    EXPECT_EQ(drive.read("data/chat/a.json"), "first");
    ASSERT_TRUE(folder->replace("a.json", "b.json"));
    EXPECT_EQ(*folder->lookup("b.json"), EntryKind::File);
    EXPECT_EQ(*folder->lookup("a.json"), EntryKind::Missing);
    EXPECT_EQ(drive.read("data/chat/b.json"), "first");
}

TEST(BeneathDirectory, AFileOnTheWayIsRefused) {
    TempDrive drive;
    drive.write("data/settings", "a file where a folder belongs");
    auto folder = BeneathDirectory::open(drive.root(), {"data", "settings"});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().refusal, BeneathDirectory::Refusal::NotDirectory);
}

// Links are made only on Linux here. On Windows the folders on the way are held open without
// delete sharing, so that the move below is refused instead; Wine does not enforce that for folders.
#ifndef _WIN32
TEST(BeneathDirectory, WritesStayInTheFolderThatWasOpened) {
    TempDrive drive;
    TempDrive elsewhere;
    auto folder = BeneathDirectory::open(drive.root(), {"data", "chat"});
    ASSERT_TRUE(folder) << folder.error().error.message;
    fs::rename(drive / "data", drive / "moved");
    fs::create_directory_symlink(elsewhere.root(), drive / "data");
    ASSERT_EQ(folder->createFile("a.json", "kept"), Created::New);
    ASSERT_EQ(*folder->renameNoReplace("a.json", "b.json"), Created::New);
    EXPECT_EQ(drive.read("moved/chat/b.json"), "kept");
    EXPECT_TRUE(fs::is_empty(elsewhere.root()));
}

TEST(BeneathDirectory, ALinkOnTheWayIsRefused) {
    TempDrive drive;
    TempDrive elsewhere;
    fs::create_directories(drive / "data");
    fs::create_directory_symlink(elsewhere.root(), drive / "data/chat");
    auto folder = BeneathDirectory::open(drive.root(), {"data", "chat", "inner"});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().refusal, BeneathDirectory::Refusal::Link);
    EXPECT_TRUE(fs::is_empty(elsewhere.root()));
}
#endif

}  // namespace
}  // namespace tamrik::platform
