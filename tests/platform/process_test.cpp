#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/child_report.h"
#include "support/temp_drive.h"

namespace tamrik::platform {
namespace {

TEST(Process, MissingProgramFailsToStart) {
    auto child = startProcess({.program = testing::fixturePath("no_such_program")});
    EXPECT_FALSE(child);
}

TEST(Process, ArgumentsArriveIntactAndOutputIsCaptured) {
    const std::vector<std::string> arguments = {"say \"hi\"", "", "C:\\dir with space\\", "a\\\\\"b", "盘 & <x>"};
    auto child = startProcess({.program = testing::fixturePath("describe_self"),
                               .arguments = arguments,
                               .environment = std::vector<std::string>{"ONLY=this"},
                               .captureOutput = true});
    ASSERT_TRUE(child) << child.error().message;
    ASSERT_EQ((*child)->wait(Context::background().withTimeout(std::chrono::seconds(20))), 0);
    testing::ChildReport report = testing::parseChildReport((*child)->standardOutput());
    EXPECT_EQ(report.arguments, arguments);
    EXPECT_NE(std::find(report.environment.begin(), report.environment.end(), "ONLY=this"), report.environment.end());
}

TEST(Process, ExitStatusIsReported) {
    auto child = startProcess({.program = testing::fixturePath("replace_loop"), .arguments = {"only one"}});
    ASSERT_TRUE(child);
    EXPECT_EQ((*child)->wait(Context::background().withTimeout(std::chrono::seconds(20))), 2);
}

TEST(Process, WaitGivesUpWhenTheContextEnds) {
    testing::TempDrive drive;
    auto child = startProcess({.program = testing::fixturePath("replace_loop"),
                               .arguments = {pathToUtf8(drive.root()), "1"}});
    ASSERT_TRUE(child);
    EXPECT_FALSE((*child)->wait(Context::background().withTimeout(std::chrono::milliseconds(50))));
    (*child)->kill();
    EXPECT_TRUE((*child)->wait(Context::background().withTimeout(std::chrono::seconds(10))));
}

}  // namespace
}  // namespace tamrik::platform
