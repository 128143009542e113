#include "inspect/linux_sources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/utf8.h"
#include "inspect/shell_inspections.h"
#include "support/scoped_variable.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

std::uint64_t ownResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(LinuxProcesses, ThisProcessIsListedWithItsResidentMemory) {
    std::vector<ProcessInfo> rows = linux_sources::processes();
    auto self = std::find_if(rows.begin(), rows.end(), [](const ProcessInfo& row) { return row.pid == getpid(); });
    ASSERT_NE(self, rows.end());
    EXPECT_EQ(self->name, "tamrik_tests");
    std::uint64_t resident = ownResidentBytes();
    EXPECT_GT(self->memoryBytes, 0u);
    // The figure moves while the test runs; it is the same order of size.
    EXPECT_GT(self->memoryBytes, resident / 2);
    EXPECT_LT(self->memoryBytes, resident * 2);
}

TEST(LinuxProcesses, TheActionKeepsTheTwentyLargest) {
    auto result = inspectProcesses(Context::background(), fs::temp_directory_path());
    ASSERT_TRUE(result);
    const Json& rows = (*result)["processes"];
    EXPECT_EQ(rows.size(), std::min<std::size_t>(20, linux_sources::processes().size()));
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_GE(rows[i - 1]["memory_bytes"].get<std::uint64_t>(), rows[i]["memory_bytes"].get<std::uint64_t>());
    EXPECT_EQ(largestProcesses({{1, "a", 5}, {2, "b", 9}}, Wording{"n"})["processes"][0]["pid"], 2);
}

TEST(LinuxStartup, DesktopEntryStates) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[Desktop Entry]\nName=A\nExec=a\n", "enabled"},
        {"[Desktop Entry]\nHidden=true\n", "disabled"},
        {"[Desktop Entry]\nHidden = true\r\n", "disabled"},
        {"[Desktop Entry]\nHidden=false\n", "enabled"},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", "disabled"},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", "enabled"},
        {"[Desktop Action quit]\nHidden=true\n[Desktop Entry]\nExec=a\n", "enabled"},
        {"", "enabled"},
    };
    for (const auto& [text, state] : cases) EXPECT_EQ(linux_sources::autostartState(text), state) << text;
}

TEST(LinuxStartup, UserAndSystemAutostartAndEnabledUserUnits) {
    testing::TempDrive home;
    home.write("config/autostart/notes.desktop", "[Desktop Entry]\nExec=notes\n");
    home.write("config/autostart/tray.desktop", "[Desktop Entry]\nHidden=true\n");
    home.write("config/autostart/readme.txt", "not an entry");
    home.write("xdg1/autostart/tray.desktop", "[Desktop Entry]\nExec=tray\n");  // hidden by the user's own
    home.write("xdg1/autostart/agent.desktop", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n");
    home.write(".config/systemd/user/default.target.wants/sync.service", "[Unit]\n");
    home.write(".config/systemd/user/graphical-session.target.wants/sync.service", "[Unit]\n");
    home.write(".config/systemd/user/plain.service", "[Unit]\n");
    fs::create_directories(home / "xdg2");

    testing::ScopedVariable homeVariable("HOME", pathToUtf8(home.root()).c_str());
    testing::ScopedVariable configHome("XDG_CONFIG_HOME", pathToUtf8(home / "config").c_str());
    std::string dirs = pathToUtf8(home / "xdg1") + ":" + pathToUtf8(home / "xdg2");
    testing::ScopedVariable configDirs("XDG_CONFIG_DIRS", dirs.c_str());

    auto result = inspectStartup(Context::background(), home.root());
    ASSERT_TRUE(result);
    // Each source with the id and values the page shows it by in English.
    auto row = [](const char* name, std::string source, const char* id, Json args, const char* state,
                  const char* command = "") {
        Json item{{"name", name}, {"source", source}, {"source_id", id}, {"source_args", args}, {"state", state}};
        if (*command) item["command"] = command;
        return item;
    };
    const std::string user = "当前用户 · 自动启动文件夹";
    const std::string units = "当前用户 · systemd 用户单元";
    const std::string xdg1 = pathToUtf8(home / "xdg1");
    Json expected = Json::array({
        row("notes.desktop", user, "text.startup.source.user_autostart", Json::object(), "enabled", "notes"),
        row("tray.desktop", user, "text.startup.source.user_autostart", Json::object(), "disabled"),
        row("agent.desktop", "系统 · 自动启动文件夹 " + xdg1, "text.startup.source.system_autostart",
            {{"folder", xdg1}}, "disabled"),
        row("sync.service", units, "text.startup.source.user_systemd", Json::object(), "enabled"),
    });
    EXPECT_EQ((*result)["items"], expected);
    EXPECT_EQ((*result)["warnings"], Json::array());
    EXPECT_EQ((*result)["note_id"], "text.startup.linux_note");
    EXPECT_EQ((*result)["scope_id"], "text.startup.linux_scope");
}

TEST(LinuxStartup, AFolderThatCannotBeListedIsAWarning) {
    testing::TempDrive home;
    home.write("config/autostart", "a file where the folder belongs");
    home.write("xdg/autostart/a.desktop", "[Desktop Entry]\n");
    testing::ScopedVariable configHome("XDG_CONFIG_HOME", pathToUtf8(home / "config").c_str());
    testing::ScopedVariable configDirs("XDG_CONFIG_DIRS", pathToUtf8(home / "xdg").c_str());
    auto result = inspectStartup(Context::background(), home.root());
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["warnings"], Json::array({"当前用户 · 自动启动文件夹 无法读取"}));
    EXPECT_EQ((*result)["warnings_ids"], Json::array({"text.startup.unreadable"}));
    EXPECT_EQ((*result)["warnings_args"],
              Json::array({{{"place", "当前用户 · 自动启动文件夹"}, {"place_id", "text.startup.source.user_autostart"}}}));
    EXPECT_EQ((*result)["items"].size(), 1u);
}

// A stand-in /sys/class/net: a PCI card with a driver, a USB adapter whose ids sit on the device
// above its interface, a virtual interface without a device, and loopback.
TEST(LinuxNetworkDevices, DriversAndHardwareIdsFromSysfs) {
    testing::TempDrive sys;
    sys.write("devices/pci0000:00/0000:00:19.0/vendor", "0x8086\n");
    sys.write("devices/pci0000:00/0000:00:19.0/device", "0x15bc\n");
    sys.write("devices/pci0000:00/0000:00:19.0/modalias", "pci:v00008086d000015BCsv\n");
    fs::create_directories(sys / "drivers/e1000e");
    fs::create_directory_symlink(sys / "drivers/e1000e", sys / "devices/pci0000:00/0000:00:19.0/driver");
    sys.write("devices/usb1/1-1/idVendor", "0bda\n");
    sys.write("devices/usb1/1-1/idProduct", "8153\n");
    sys.write("devices/usb1/1-1/1-1:1.0/modalias", "usb:v0BDAp8153\n");
    for (const char* name : {"enp0s25", "enx00e04c", "docker0", "lo"}) fs::create_directories(sys / "net" / name);
    fs::create_directory_symlink(sys / "devices/pci0000:00/0000:00:19.0", sys / "net/enp0s25/device");
    fs::create_directory_symlink(sys / "devices/usb1/1-1/1-1:1.0", sys / "net/enx00e04c/device");
    sys.write("net/enp0s25/type", "1\n");
    sys.write("net/enp0s25/operstate", "up\n");
    sys.write("net/lo/type", "772\n");

    Json devices = linux_sources::networkDevices(sys / "net");
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0]["name"], "docker0");
    EXPECT_EQ(devices[0]["hardware_ids"], Json::array());
    EXPECT_TRUE(devices[0]["inf_name"].is_null());
    EXPECT_EQ(devices[1]["name"], "enp0s25");
    EXPECT_EQ(devices[1]["hardware_ids"], Json::array({"8086:15bc", "pci:v00008086d000015BCsv"}));
    EXPECT_EQ(devices[1]["inf_name"], "e1000e");
    EXPECT_EQ(devices[1]["status"], "up");
    EXPECT_EQ(devices[1]["device_id"], pathToUtf8(fs::canonical(sys / "devices/pci0000:00/0000:00:19.0")));
    EXPECT_EQ(devices[2]["name"], "enx00e04c");
    EXPECT_EQ(devices[2]["hardware_ids"], Json::array({"0bda:8153", "usb:v0BDAp8153"}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : devices[1].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "device_id", "hardware_ids", "compatible_ids", "class", "status",
                                              "error_code", "manufacturer", "driver_version", "driver_provider",
                                              "inf_name"}));
}

TEST(LinuxNetworkDevices, EveryInterfaceOfThisComputerButLoopback) {
    auto result = inspectDrivers(Context::background(), fs::temp_directory_path() / "no-such-drive");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["platform"], "linux");
    std::map<std::string, Json> listed;
    for (const Json& device : (*result)["devices"]) listed[device["name"]] = device;
    std::size_t expected = 0;
    for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
        std::string name = entry.path().filename();
        std::ifstream typeFile(entry.path() / "type");
        int type = 0;
        typeFile >> type;
        if (type == 772) {
            EXPECT_FALSE(listed.contains(name));
            continue;
        }
        ++expected;
        ASSERT_TRUE(listed.contains(name)) << name;
        std::error_code error;
        fs::path driver = fs::read_symlink(entry.path() / "device/driver", error);
        if (error)
            EXPECT_TRUE(listed[name]["inf_name"].is_null()) << name;
        else
            EXPECT_EQ(listed[name]["inf_name"], driver.filename().string()) << name;
    }
    EXPECT_EQ(listed.size(), expected);
}

}  // namespace
}  // namespace tamrik
