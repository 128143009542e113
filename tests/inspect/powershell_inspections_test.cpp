#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/utf8.h"
#include "inspect/shell_inspections.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A drive with the PowerShell stand-in under a system directory of its own.
class PowerShellStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder());
        fs::copy_file(testing::fixturePath("powershell_standin"), folder() / "powershell.exe");
    }

    fs::path folder() const { return drive / "system/WindowsPowerShell/v1.0"; }
    PowerShellRun run() const { return {.systemDir = pathToUtf8(drive / "system")}; }
    void script(const std::string& file, const std::string& content) const {
        std::ofstream(folder() / file, std::ios::binary) << content;
    }
    std::string started() const { return drive.read("system/WindowsPowerShell/v1.0/started.txt"); }

    testing::TempDrive drive;
    Context context = Context::background();
};

std::string processRows(int count) {
    Json rows = Json::array();
    for (int i = 1; i <= count; ++i)
        rows.push_back({{"pid", i}, {"name", "p" + std::to_string(i)}, {"memory_bytes", (i * 7919) % 1000 * 1024}});
    return rows.dump();
}

TEST_F(PowerShellStandIn, ProcessesAreCutToTheTwentyLargest) {
    script("reply", processRows(25));
    auto result = processesFromPowerShell(context, drive.root(), run());
    ASSERT_TRUE(result) << result.error().message;
    const Json& rows = (*result)["processes"];
    ASSERT_EQ(rows.size(), 20u);
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_GE(rows[i - 1]["memory_bytes"].get<std::uint64_t>(), rows[i]["memory_bytes"].get<std::uint64_t>());
    // The five smallest of the 25 are the ones left out.
    std::vector<std::uint64_t> all;
    for (const Json& row : Json::parse(processRows(25))) all.push_back(row["memory_bytes"]);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(rows.back()["memory_bytes"].get<std::uint64_t>(), all[5]);
    EXPECT_EQ((*result)["note"], "按当前工作集内存排序，非实时 CPU 占用；未读取命令行、未结束进程。");
    EXPECT_EQ(rows[0].size(), 3u);
}

TEST_F(PowerShellStandIn, StartsHiddenPowerShellWithTheCommandAndTheDrivesTemporaryFolder) {
    script("reply", "[]");
    ASSERT_TRUE(processesFromPowerShell(context, drive.root(), run()));
    std::string report = started();
    EXPECT_NE(report.find("arg\t-NoProfile\narg\t-NonInteractive\narg\t-Command\narg\tGet-Process | Sort-Object "
                          "WorkingSet64 -Descending | Select-Object -First 20 "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("TEMP=" + pathToUtf8(drive / "data/tmp") + "\n"), std::string::npos) << report;

    (void)startupFromPowerShell(context, drive.root(), run());  // "[]" is refused; the command is what counts
    EXPECT_NE(started().find("HKLM:\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"), std::string::npos);
    script("reply", "null");
    ASSERT_TRUE(driversFromPowerShell(context, drive.root(), run()));
    EXPECT_NE(started().find("Win32_PnPSignedDriver"), std::string::npos);
}

TEST_F(PowerShellStandIn, OutputThatDoesNotFitTheShapeIsMalformed) {
    using Action = std::function<Expected<Json>(const Context&, const fs::path&, const PowerShellRun&)>;
    struct Case {
        const char* what;
        Action action;
        std::string reply;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"one process object", processesFromPowerShell, R"({"pid":1,"name":"a","memory_bytes":5})", "进程检测结果格式异常"},
        {"a process row of the wrong type", processesFromPowerShell, R"([{"pid":"1"}])", "进程检测结果格式异常"},
        {"no output", processesFromPowerShell, "", "进程检测结果格式异常"},
        {"startup list", startupFromPowerShell, "[]", "启动项返回格式异常"},
        {"startup over the cap", startupFromPowerShell,
         R"({"items":[],"pad":")" + std::string(2097152, 'x') + R"("})", "启动项返回格式异常"},
        {"one device object", driversFromPowerShell, R"({"name":"eth"})", "设备检测结果格式异常"},
        {"not JSON", driversFromPowerShell, "WARNING: x", "设备检测结果格式异常"},
    };
    for (const Case& c : cases) {
        script("reply", c.reply);
        auto result = c.action(context, drive.root(), run());
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().message, c.error) << c.what;
    }
}

TEST_F(PowerShellStandIn, FailuresToRunGiveEachActionsFirstMessage) {
    using Action = std::function<Expected<Json>(const Context&, const fs::path&, const PowerShellRun&)>;
    const std::vector<std::pair<Action, const char*>> actions = {
        {processesFromPowerShell, "进程检测暂时未完成；未修改或结束任何进程"},
        {startupFromPowerShell, "启动项读取失败或超时，未修改系统"},
        {driversFromPowerShell, "网络设备与驱动读取未完成；未修改设备或安装驱动"},
    };
    script("reply", "[]");
    for (const auto& [action, message] : actions) {
        EXPECT_EQ(action(context, drive.root(), {.systemDir = ""}).error().message, message);
        EXPECT_EQ(action(context, drive.root(), {.systemDir = pathToUtf8(drive / "nowhere")}).error().message, message);
    }
    script("exit", "1");
    for (const auto& [action, message] : actions)
        EXPECT_EQ(action(context, drive.root(), run()).error().message, message);
}

TEST_F(PowerShellStandIn, ACommandPastItsTimeOutIsKilled) {
    script("sleep", "60");
    script("reply", "[]");
    PowerShellRun shortRun = run();
    shortRun.timeout = 300ms;
    EXPECT_EQ(processesFromPowerShell(context, drive.root(), shortRun).error().message,
              "进程检测暂时未完成；未修改或结束任何进程");
    EXPECT_EQ(driversFromPowerShell(context, drive.root(), shortRun).error().message,
              "网络设备与驱动读取未完成；未修改设备或安装驱动");
    // Killed, not waited for: the stand-in's files can be removed at once, also on Windows.
    std::error_code error;
    fs::remove(folder() / "powershell.exe", error);
    EXPECT_FALSE(error) << error.message();
}

// The script names each place by a key; the result words it in Chinese, with its id for the page.
TEST_F(PowerShellStandIn, StartupPlacesAreWordedFromTheScriptsKeys) {
    script("reply", R"({"items":[{"name":"OneDrive","source":"user_run","state":"disabled"}],"unreadable":["machine_run32"]})"
                    "\r\n");
    auto result = startupFromPowerShell(context, drive.root(), run());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["items"], Json::array({{{"name", "OneDrive"},
                                                {"source", "当前用户 · Run"},
                                                {"source_id", "text.startup.source.user_run"},
                                                {"source_args", Json::object()},
                                                {"state", "disabled"}}}));
    EXPECT_EQ((*result)["warnings"], Json::array({"所有用户 · Run32 无法读取"}));
    // What an item starts is kept where the script tells it, so that a start from a temporary folder shows.
    script("reply", R"({"items":[{"name":"Upd","source":"user_run","state":"enabled","command":"C:\\Temp\\u.exe"}],"unreadable":[]})");
    auto withCommand = startupFromPowerShell(context, drive.root(), run());
    ASSERT_TRUE(withCommand) << withCommand.error().message;
    EXPECT_EQ((*withCommand)["items"][0]["command"], "C:\\Temp\\u.exe");
    EXPECT_EQ((*result)["warnings_ids"], Json::array({"text.startup.unreadable"}));
    EXPECT_EQ((*result)["note"], "只读检测，未关闭任何启动项。状态未知表示没有可判定的启用记录；不包含全部服务、计划任务及其他自启机制。");
    EXPECT_EQ((*result)["note_id"], "text.startup.windows_note");

    // Anything else is the script's failure, not an empty list.
    for (const char* reply : {R"({"items":[{"name":"x","source":"elsewhere","state":"enabled"}],"unreadable":[]})",
                              R"({"items":[{"name":1,"source":"user_run","state":"enabled"}],"unreadable":[]})",
                              R"({"items":[],"unreadable":[2]})", R"({"items":[]})", "[]"}) {
        script("reply", reply);
        EXPECT_EQ(startupFromPowerShell(context, drive.root(), run()).error().message, "启动项返回格式异常") << reply;
    }
}

TEST_F(PowerShellStandIn, DevicesWithTheDrivesOfflineDriverFiles) {
    drive.write("drivers/windows-amd64/intel-i219/e1d.inf", "x");
    drive.write("models/small.gguf", "x");
    script("reply", "null");
    auto result = driversFromPowerShell(context, drive.root(), run());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["devices"], Json::array());
    ASSERT_EQ((*result)["offline_files"].size(), 1u);
    EXPECT_EQ((*result)["offline_files"][0]["path"], "drivers/windows-amd64/intel-i219/e1d.inf");
    EXPECT_EQ((*result)["offline_truncated"], false);
    EXPECT_EQ((*result)["next_steps"].size(), 4u);
    EXPECT_EQ((*result)["internet_required"], false);

    const std::string device =
        R"([{"name":"Intel(R) Ethernet","device_id":"PCI\\VEN_8086","hardware_ids":["PCI\\VEN_8086&DEV_15BC"],"compatible_ids":[],"class":"Net","status":"OK","error_code":0,"manufacturer":"Intel","driver_version":null,"driver_provider":null,"inf_name":null}])";
    script("reply", device);
    result = driversFromPowerShell(context, drive.root(), run());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["devices"], Json::parse(device));
}

TEST_F(PowerShellStandIn, TheDriveEnvironmentsErrorComesFirst) {
    testing::TempDrive fileRoot;
    fileRoot.write("data", "a file where the data folder belongs");
    script("reply", "[]");
    auto result = processesFromPowerShell(context, fileRoot.root(), run());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message, "进程检测暂时未完成；未修改或结束任何进程");
    EXPECT_FALSE(fs::exists(folder() / "started.txt"));
}

}  // namespace
}  // namespace tamrik
