// Linux has no PowerShell: the three inspections read /proc, the XDG autostart folders, the user's
// systemd units and /sys/class/net instead, in the same shapes.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "core/utf8.h"
#include "inspect/linux_sources.h"
#include "platform/file_system.h"

namespace tamrik {
namespace linux_sources {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxDevices = 100;

std::optional<std::string> readText(const fs::path& path) {
    auto text = platform::readFileFollowingLinks(path);
    if (!text) return std::nullopt;
    return *text;
}

std::string firstLine(const fs::path& path) {
    std::string text = readText(path).value_or("");
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string trimmed(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1));
}

// The entries of a folder sorted by name, or nullopt when it cannot be read. A missing folder is
// an empty list.
std::optional<std::vector<fs::directory_entry>> folderEntries(const fs::path& folder) {
    std::error_code error;
    if (!fs::exists(folder, error)) return std::vector<fs::directory_entry>{};
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error) return std::nullopt;
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return entries;
}

struct Startup {
    std::vector<StartupRow> rows;
    std::vector<Wording> unreadable;
    std::set<std::string> seenDesktopFiles;  // a file of a more important folder hides its namesakes
};

// The keys of a desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> desktopEntryKeys(std::string_view desktopEntry) {
    std::map<std::string, std::string> keys;
    bool inMainGroup = false;
    std::istringstream lines{std::string(desktopEntry)};
    for (std::string line; std::getline(lines, line);) {
        std::string text = trimmed(line);
        if (text.starts_with("[")) {
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        auto equals = text.find('=');
        if (!inMainGroup || equals == std::string::npos) continue;
        keys[trimmed(std::string_view(text).substr(0, equals))] = trimmed(std::string_view(text).substr(equals + 1));
    }
    return keys;
}

void readAutostartFolder(Startup& startup, const fs::path& folder, const Wording& source) {
    auto entries = folderEntries(folder);
    if (!entries) {
        startup.unreadable.push_back(source);
        return;
    }
    for (const fs::directory_entry& entry : *entries) {
        std::string name = pathToUtf8(entry.path().filename());
        std::error_code error;
        if (!name.ends_with(".desktop") || !entry.is_regular_file(error)) continue;
        if (!startup.seenDesktopFiles.insert(name).second) continue;
        auto text = readText(entry.path());
        startup.rows.push_back({name, source, text ? autostartState(*text) : "unknown",
                                text ? desktopEntryKeys(*text)["Exec"] : std::string()});
    }
}

void readSystemdUnits(Startup& startup, const fs::path& folder, const Wording& source) {
    auto entries = folderEntries(folder);
    if (!entries) {
        startup.unreadable.push_back(source);
        return;
    }
    std::set<std::string> units;
    for (const fs::directory_entry& wants : *entries) {
        std::error_code error;
        if (!wants.path().filename().string().ends_with(".wants") || !wants.is_directory(error)) continue;
        auto linked = folderEntries(wants.path());
        if (!linked) {
            startup.unreadable.push_back(source);
            continue;
        }
        for (const fs::directory_entry& unit : *linked) units.insert(pathToUtf8(unit.path().filename()));
    }
    for (const std::string& unit : units) startup.rows.push_back({unit, source, "enabled"});
}

}  // namespace

std::vector<ProcessInfo> processes(const fs::path& proc) {
    static const long pageBytes = sysconf(_SC_PAGESIZE);
    std::vector<ProcessInfo> rows;
    std::error_code error;
    for (fs::directory_iterator it(proc, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        // A process that ends meanwhile leaves its files unreadable: it is skipped.
        auto statm = readText(it->path() / "statm");
        if (!statm) continue;
        std::istringstream fields(*statm);
        std::uint64_t size = 0, resident = 0;
        if (!(fields >> size >> resident)) continue;
        rows.push_back({.pid = std::stoll(name),
                        .name = firstLine(it->path() / "comm"),
                        .memoryBytes = resident * static_cast<std::uint64_t>(pageBytes > 0 ? pageBytes : 4096)});
    }
    return rows;
}

const char* autostartState(std::string_view desktopEntry) {
    auto keys = desktopEntryKeys(desktopEntry);
    bool disabled = keys["Hidden"] == "true" || keys["X-GNOME-Autostart-enabled"] == "false";
    return disabled ? "disabled" : "enabled";
}

Json startupItems() {
    Startup startup;
    fs::path home = utf8ToPath(environment("HOME"));
    std::string configHome = environment("XDG_CONFIG_HOME");
    fs::path userConfig = configHome.empty() ? home / ".config" : utf8ToPath(configHome);
    if (!configHome.empty() || !home.empty())
        readAutostartFolder(startup, userConfig / "autostart",
                            wordingOf("text.startup.source.user_autostart", "当前用户 · 自动启动文件夹"));

    std::string configDirs = environment("XDG_CONFIG_DIRS");
    if (configDirs.empty()) configDirs = "/etc/xdg";
    std::istringstream dirs(configDirs);
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty())
            readAutostartFolder(startup, utf8ToPath(dir) / "autostart",
                                wordingOf("text.startup.source.system_autostart", "系统 · 自动启动文件夹 {folder}",
                                          {{"folder", dir}}));

    if (!home.empty())
        readSystemdUnits(startup, home / ".config" / "systemd" / "user",
                         wordingOf("text.startup.source.user_systemd", "当前用户 · systemd 用户单元"));

    return startupResult(
        startup.rows, startup.unreadable,
        wordingOf("text.startup.linux_scope", "XDG 自动启动文件夹（当前用户与系统）与当前用户已启用的 systemd 用户单元"),
        wordingOf("text.startup.linux_note",
                  "只读检测，未关闭任何启动项。按 .desktop 文件的 Hidden 与 X-GNOME-Autostart-enabled 判定启用状态；"
                  "不包含系统级 systemd 服务、定时任务及其他自启机制。"));
}

Json networkDevices(const fs::path& classNet) {
    Json devices = Json::array();
    auto entries = folderEntries(classNet);
    if (!entries) return devices;
    for (const fs::directory_entry& entry : *entries) {
        if (devices.size() >= kMaxDevices) break;
        const fs::path net = entry.path();
        if (firstLine(net / "type") == "772") continue;  // ARPHRD_LOOPBACK
        std::error_code error;
        fs::path device = fs::canonical(net / "device", error);
        bool hasDevice = !error;
        fs::path driver = fs::read_symlink(net / "device" / "driver", error);
        std::string module = error ? "" : pathToUtf8(driver.filename());

        Json hardwareIds = Json::array();
        if (hasDevice) {
            // A PCI function names its own ids; a USB interface leaves them to the device above it.
            std::string vendor = firstLine(device / "vendor"), product = firstLine(device / "device");
            if (vendor.empty()) {
                vendor = firstLine(device.parent_path() / "idVendor");
                product = firstLine(device.parent_path() / "idProduct");
            }
            auto bare = [](std::string id) { return id.starts_with("0x") ? id.substr(2) : id; };
            if (!vendor.empty() && !product.empty()) hardwareIds.push_back(bare(vendor) + ":" + bare(product));
            if (std::string alias = firstLine(device / "modalias"); !alias.empty()) hardwareIds.push_back(alias);
        }
        std::string version = module.empty() ? "" : firstLine(fs::path("/sys/module") / module / "version");
        devices.push_back(Json{{"name", pathToUtf8(net.filename())},
                               {"device_id", hasDevice ? pathToUtf8(device) : ""},
                               {"hardware_ids", std::move(hardwareIds)},
                               {"compatible_ids", Json::array()},
                               {"class", "Net"},
                               {"status", firstLine(net / "operstate")},
                               {"error_code", nullptr},
                               {"manufacturer", nullptr},
                               {"driver_version", version.empty() ? Json(nullptr) : Json(version)},
                               {"driver_provider", nullptr},
                               {"inf_name", module.empty() ? Json(nullptr) : Json(module)}});
    }
    return devices;
}

}  // namespace linux_sources

Expected<Json> inspectProcesses(const Context&, const std::filesystem::path&) {
    return largestProcesses(linux_sources::processes(),
                            wordingOf("text.processes.linux_note",
                                      "按常驻内存（RSS，读取自 /proc）排序，非实时 CPU 占用；未读取命令行、未结束进程。"));
}

Expected<Json> inspectStartup(const Context&, const std::filesystem::path&) { return linux_sources::startupItems(); }

Expected<Json> inspectDrivers(const Context&, const std::filesystem::path& root) {
    return driversResult(linux_sources::networkDevices(), scanResources(root),
                         wordingOf("text.drivers.linux_note",
                                   "读取 /sys/class/net 中除回环外的网络接口、其驱动模块与 PCI/USB 硬件 ID。"
                                   "没有驱动模块的多为虚拟接口；接口状态不证明网络正常。离线文件尚未自动匹配或安装。"));
}

}  // namespace tamrik
