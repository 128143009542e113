#include "tools/maintenance_tools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/elevation.h"
#include "support/temp_drive.h"
#include "tools/elevated_launch.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;

const BuiltinTool& tool(const std::string& id) {
    for (const BuiltinTool& candidate : builtinTools())
        if (candidate.id == id) return candidate;
    throw std::runtime_error(id);
}

TEST(BuiltinTools, ReadinessNeedsTheProgramAndEveryConsoleFile) {
    testing::TempDrive system;
    system.write("mmc.exe", "x");
    system.write("devmgmt.msc", "x");
    std::filesystem::create_directories(system / "Taskmgr.exe");  // a folder is not a program
    std::string dir = pathToUtf8(system.root());

    BuiltinCommand deviceManager = builtinCommand(tool("device-manager"), dir);
    EXPECT_TRUE(deviceManager.ready);
    EXPECT_EQ(deviceManager.program, system / "mmc.exe");
    EXPECT_EQ(deviceManager.arguments, std::vector<std::string>{pathToUtf8(system.root() / "devmgmt.msc")});
    EXPECT_FALSE(builtinCommand(tool("event-viewer"), dir).ready);  // mmc.exe is there, eventvwr.msc is not
    EXPECT_FALSE(builtinCommand(tool("task-manager"), dir).ready);
    EXPECT_FALSE(builtinCommand(tool("device-manager"), "").ready);
}

TEST(BuiltinTools, IdsAndNames) {
    std::vector<std::string> ids = builtinToolIDs();
    ASSERT_EQ(ids.size(), 12u);
    EXPECT_EQ(ids.front(), "task-manager");
    EXPECT_EQ(ids[5], "event-viewer");
    EXPECT_EQ(ids[6], "windirstat");
    EXPECT_EQ(builtinToolName("device-manager"), "Windows 设备管理器");
    EXPECT_EQ(builtinToolName("notepadpp"), "Notepad++");
    EXPECT_EQ(builtinToolName("nobody-knows"), "nobody-knows");
}

TEST(ElevatedLaunch, OnlyTheElevationErrorGoesToTheConsentPrompt) {
    std::atomic<int> prompts = 0;
    auto consent = [&](int answer) {
        return [&prompts, answer](const std::filesystem::path&, const std::string&) {
            ++prompts;
            return answer;
        };
    };
    Error elevation{"needs elevation", platform::kElevationRequired};
    Context context = Context::background();

    auto other = launchElevatedTool(context, "x.exe", {}, Error{"not found", 2}, consent(42));
    EXPECT_EQ(other.error().message, "not found");
    EXPECT_EQ(prompts, 0);

    EXPECT_EQ(*launchElevatedTool(context, "x.exe", {"a b"}, elevation, consent(42)), 0);
    EXPECT_EQ(launchElevatedTool(context, "x.exe", {}, elevation, consent(5)).error().message,
              "Windows 未完成管理员授权或启动（错误码 5）");
    EXPECT_EQ(prompts, 2);
}

TEST(ElevatedLaunch, AnEndedRequestOpensNoPrompt) {
    bool prompted = false;
    auto consent = [&prompted](const std::filesystem::path&, const std::string&) {
        prompted = true;
        return 42;
    };
    Context cancelled = Context::background().withCancel();
    cancelled.cancel();
    EXPECT_EQ(launchElevatedTool(cancelled, "x.exe", {}, Error{"needs elevation", platform::kElevationRequired}, consent)
                  .error()
                  .message,
              "等待 Windows 授权超时；请检查或取消系统提示，勿重复启动");
    EXPECT_FALSE(prompted);
}

TEST(ElevatedLaunch, ArgumentsAreQuotedForTheShell) {
    std::string seen;
    auto record = [&seen](const std::filesystem::path&, const std::string& parameters) {
        seen = parameters;
        return 42;
    };
    ASSERT_TRUE(launchElevatedTool(Context::background(), "x.exe", {"-config", "My File.ini"},
                                   Error{"", platform::kElevationRequired}, record));
    EXPECT_EQ(seen, "-config \"My File.ini\"");
}

}  // namespace
}  // namespace tamrik
