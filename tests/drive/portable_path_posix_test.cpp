// Links on Linux; the Windows build meets links (reparse points) in the end-to-end tests under Wine.
#include "drive/atomic_files.h"

#include <gtest/gtest.h>

#include "support/stored_file.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

using testing::TempDrive;

TEST(WritablePath, ALinkOnTheWayIsRefusedForReadsAndWrites) {
    TempDrive drive;
    TempDrive elsewhere;
    std::filesystem::create_directories(drive / "data");
    // The link leads to a real directory, so the path would work if it were followed; the refusal
    // is due to the link alone.
    std::filesystem::create_directory_symlink(elsewhere.root(), drive / "data/chat");
    const std::string message = "便携数据路径不能通过链接写入其他目录";
    EXPECT_EQ(writablePath(drive.root(), {"data", "chat", "s.json"}).error().message, message);
    // The link is refused as the last element too, not only on the way to a file.
    EXPECT_EQ(writablePath(drive.root(), {"data", "chat"}).error().message, message);
    EXPECT_EQ(replaceLocalFile(drive, {"data", "chat", "s.json"}, "x", testing::kPlainFile).error().message,
              message);
    // An error alone would not show that nothing was written through the link.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.root()));

    // target.json is never created, so a check that follows links would find nothing here.
    std::filesystem::create_symlink(elsewhere / "target.json", drive / "data/link.json");
    EXPECT_EQ(newFileAtomic(drive, {"data", "link.json"}, "x").error().message, message);
}

}  // namespace
}  // namespace tamrik
