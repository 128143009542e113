#pragma once

// The Linux build's own sources for the shell-backed inspections.

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "inspect/shell_inspections.h"

namespace tamrik::linux_sources {

// Every process of /proc with its resident memory, unsorted.
std::vector<ProcessInfo> processes(const std::filesystem::path& proc = "/proc");

// "disabled" for a desktop entry with Hidden=true or X-GNOME-Autostart-enabled=false in its
// [Desktop Entry] group, otherwise "enabled".
const char* autostartState(std::string_view desktopEntry);

// The startup.inspect object from the XDG autostart folders of the user and of the system and the
// user's enabled systemd units, as the environment (HOME, XDG_CONFIG_HOME, XDG_CONFIG_DIRS) names them.
Json startupItems();

// The device objects of the network interfaces under `classNet` (loopback left out), at most 100.
Json networkDevices(const std::filesystem::path& classNet = "/sys/class/net");

}  // namespace tamrik::linux_sources
