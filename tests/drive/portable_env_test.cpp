/*
 * Starts a real child process with the environment from portableEnv and compares what the child
 * reports with what the drive should give it. The first test plants conflicting temporary-folder
 * variables in this process and one unrelated variable that has to survive. The second test covers
 * the error when a plain file sits where the data folder belongs.
 */
#include "drive/portable_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "platform/process.h"
#include "support/child_report.h"
#include "support/scoped_variable.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

using testing::ScopedVariable;

TEST(PortableEnv, ChildSeesTheDriveTemporaryFolderWhateverTheInheritedCase) {
    testing::TempDrive drive;
    ScopedVariable tmpdir("TMPDIR", "/elsewhere/tmpdir");
    ScopedVariable temp("Temp", "/elsewhere/temp");
    ScopedVariable tmp("tmp", "/elsewhere/tmp");
    ScopedVariable kept("TAMRIK_KEPT", "yes");

    auto environment = portableEnv(drive.root());
    ASSERT_TRUE(environment) << environment.error().message;
    // The child is told to use this folder, so it has to exist before the child starts.
    EXPECT_TRUE(std::filesystem::is_directory(drive / "data/tmp"));

    auto child = platform::startProcess({.program = testing::fixturePath("describe_self"),
                                         .environment = *environment,
                                         .captureOutput = true});
    ASSERT_TRUE(child) << child.error().message;
    // The time limit keeps a stuck child from hanging the test.
    ASSERT_EQ((*child)->wait(Context::background().withTimeout(std::chrono::seconds(20))), 0);

    const std::string expected = pathToUtf8(drive.root() / "data" / "tmp");
    std::map<std::string, std::string> seen;
    for (const std::string& entry : testing::parseChildReport((*child)->standardOutput()).environment) {
        std::string name = entry.substr(0, entry.find('='));
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Temporary-folder names match in any case but are stored as spelled, so a leftover "Temp"
        // or "tmp" becomes an extra entry and fails the comparison.
        if (upper == "TMP" || upper == "TEMP" || upper == "TMPDIR" || name == "TAMRIK_KEPT")
            seen[name] = entry.substr(name.size() + 1);
    }
    EXPECT_EQ(seen, (std::map<std::string, std::string>{
                        {"TAMRIK_KEPT", "yes"}, {"TEMP", expected}, {"TMP", expected}, {"TMPDIR", expected}}));
}

TEST(PortableEnv, FileInPlaceOfTheDataFolderIsAnError) {
    testing::TempDrive drive;
    drive.write("data", "x");
    EXPECT_EQ(portableEnv(drive.root()).error().message, "便携数据目录被文件占用");
}

}  // namespace
}  // namespace tamrik
