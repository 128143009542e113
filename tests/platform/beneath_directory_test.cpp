#include "platform/beneath_directory.h"

#include <gtest/gtest.h>

#include "support/temp_drive.h"

namespace tamrik::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDrive;

// The folder once opened is where the writes go, even when its path is taken away afterwards: on
// Linux the folder moves and a look-alike takes its place, on Windows the move is refused.
TEST(BeneathDirectory, WritesStayInTheFolderThatWasOpened) {
    TempDrive drive;
    auto folder = BeneathDirectory::open(drive.root(), {"data", "chat"});  // created on the way
    ASSERT_TRUE(folder) << folder.error().error.message;
    std::error_code refused;
    fs::rename(drive / "data", drive / "moved", refused);
    fs::create_directories(drive / "data/chat");

    ASSERT_EQ(folder->createFile("a.json", "first"), Created::New);
    EXPECT_EQ(folder->createFile("a.json", "again"), Created::AlreadyThere);
    ASSERT_EQ(folder->createFile("b.json", "second"), Created::New);
    EXPECT_EQ(*folder->renameNoReplace("a.json", "b.json"), Created::AlreadyThere);  // both kept
    ASSERT_TRUE(folder->replace("a.json", "b.json"));
    EXPECT_EQ(*folder->lookup("b.json"), EntryKind::File);
    EXPECT_EQ(*folder->lookup("a.json"), EntryKind::Missing);

    const std::string held = refused ? "data/chat/" : "moved/chat/";
    EXPECT_EQ(drive.read(held + "b.json"), "first");
    if (!refused) {
        EXPECT_FALSE(fs::exists(drive / "data/chat/b.json"));
    }
}

TEST(BeneathDirectory, AFileOnTheWayIsRefused) {
    TempDrive drive;
    drive.write("data/settings", "a file where a folder belongs");
    auto folder = BeneathDirectory::open(drive.root(), {"data", "settings"});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().refusal, BeneathDirectory::Refusal::NotDirectory);
}

#ifndef _WIN32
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
