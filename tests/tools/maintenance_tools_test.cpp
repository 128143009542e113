#include "tools/maintenance_tools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/elevation.h"
#include "platform/readable_file.h"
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

const Error kNeedsElevation{"needs elevation", platform::kElevationRequired};
const std::string kConsentTimeout = "等待 Windows 授权超时；请检查或取消系统提示，勿重复启动";

TEST(ElevatedLaunch, OnlyTheElevationErrorGoesToTheConsentPrompt) {
    std::atomic<int> prompts = 0;
    auto consent = [&](int answer) {
        return ConsentPrompt{.start = [&prompts, answer](const std::filesystem::path&, const std::string&) {
            ++prompts;
            return answer;
        }};
    };
    platform::ConsentPrompts threads;
    Context context = Context::background();

    auto other = launchElevatedTool(context, threads, {"x.exe"}, Error{"not found", 2}, consent(42));
    EXPECT_EQ(other.error().message, "not found");
    EXPECT_EQ(prompts, 0);

    EXPECT_EQ(*launchElevatedTool(context, threads, {"x.exe", {"a b"}}, kNeedsElevation, consent(42)), 0);
    EXPECT_EQ(launchElevatedTool(context, threads, {"x.exe"}, kNeedsElevation, consent(5)).error().message,
              "Windows 未完成管理员授权或启动（错误码 5）");
    EXPECT_EQ(prompts, 2);
}

TEST(ElevatedLaunch, AnEndedRequestOpensNoPrompt) {
    bool prompted = false;
    ConsentPrompt consent{.start = [&prompted](const std::filesystem::path&, const std::string&) {
        prompted = true;
        return 42;
    }};
    platform::ConsentPrompts threads;
    Context cancelled = Context::background().withCancel();
    cancelled.cancel();
    EXPECT_EQ(launchElevatedTool(cancelled, threads, {"x.exe"}, kNeedsElevation, consent).error().message,
              kConsentTimeout);
    EXPECT_FALSE(prompted);
}

TEST(ElevatedLaunch, ArgumentsAreQuotedForTheShell) {
    std::string seen;
    ConsentPrompt record{.start = [&seen](const std::filesystem::path&, const std::string& parameters) {
        seen = parameters;
        return 42;
    }};
    platform::ConsentPrompts threads;
    ASSERT_TRUE(launchElevatedTool(Context::background(), threads, {"x.exe", {"-config", "My File.ini"}},
                                   kNeedsElevation, record));
    EXPECT_EQ(seen, "-config \"My File.ini\"");
}

// A prompt the user leaves open: the request is answered with the time-out while the prompt stays
// up, and the tool still starts when the user accepts afterwards. The stand-in prompt blocks until
// the test lets it return, as ShellExecuteW does until the user answers.
TEST(ElevatedLaunch, AnUnansweredPromptTimesOutAndTheToolStillStartsOnALaterYes) {
    struct Case {
        const char* name;
        std::chrono::milliseconds wait;
        bool requestEnds;  // the page leaves while the prompt is up
    };
    const Case cases[] = {{"the wait runs out", 200ms, false}, {"the request ends first", 1h, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDrive drive;
        drive.write("tool.exe", "verified bytes");
        std::mutex mutex;
        std::condition_variable changed;
        bool answered = false, started = false;
        Context request = Context::background().withCancel();
        {
            platform::ConsentPrompts threads;
            ConsentPrompt blocking{.start = [&](const std::filesystem::path&, const std::string&) {
                                       if (c.requestEnds) request.cancel();
                                       std::unique_lock lock(mutex);
                                       changed.wait(lock, [&] { return answered; });
                                       started = true;
                                       return 42;
                                   },
                                   .wait = c.wait};
            ElevatedStart start{drive / "tool.exe", {}};
            auto verified = platform::ReadableFile::open(drive / "tool.exe");
            ASSERT_TRUE(verified);
            start.verified.hold(drive / "tool.exe", std::move(*verified));

            auto launched = launchElevatedTool(request, threads, std::move(start), kNeedsElevation, blocking);
            ASSERT_FALSE(launched);
            EXPECT_EQ(launched.error().message, kConsentTimeout);
            {
                std::lock_guard lock(mutex);
                EXPECT_FALSE(started);
            }
#ifdef _WIN32
            // The files verified for the start stay held while the prompt is up.
            EXPECT_FALSE(std::ofstream(drive / "tool.exe", std::ios::binary | std::ios::app));
#endif
            {
                std::lock_guard lock(mutex);
                answered = true;
            }
            changed.notify_all();
        }  // joins the prompt's thread
        EXPECT_TRUE(started);
        EXPECT_TRUE(std::ofstream(drive / "tool.exe", std::ios::binary | std::ios::app)) << "released once answered";
    }
}

}  // namespace
}  // namespace tamrik
