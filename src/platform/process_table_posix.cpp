#include "platform/process_table.h"

#include <cerrno>
#include <csignal>
#include <sstream>
#include <string>

#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++ (fixed in later versions).
extern "C" {
#include <sys/pidfd.h>
}

#include "platform/file_system.h"
#include "platform/unique_fd.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {

std::string smallFile(const std::string& path) { return readFileFollowingLinks(path, 1024).value_or(std::string()); }

// Read from the fields of /proc/<id>/stat after the command name, which may itself hold spaces and
// brackets: the state is the first of them, the start time in clock ticks since boot the twentieth.
std::optional<ProcessIdentity> identityFromStat(int id, const std::string& stat) {
    auto end = stat.rfind(')');
    if (end == std::string::npos || end + 2 > stat.size()) return std::nullopt;
    std::istringstream fields(stat.substr(end + 2));
    std::string field, ticks;
    for (int index = 0; index < 20 && fields >> field; ++index) {
        if (index == 0 && (field == "Z" || field == "X")) return std::nullopt;
        if (index == 19) ticks = field;
    }
    if (ticks.empty()) return std::nullopt;
    // Ticks start again at every boot, and so do ids: a record kept on the drive across a restart
    // must not name a process of the new boot.
    std::string boot = smallFile("/proc/sys/kernel/random/boot_id");
    while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' ')) boot.pop_back();
    return ProcessIdentity{id, ticks + "@" + boot};
}

}  // namespace

std::optional<ProcessIdentity> runningProcess(int id) {
    if (id <= 0) return std::nullopt;
    return identityFromStat(id, smallFile("/proc/" + std::to_string(id) + "/stat"));
}

std::optional<ProcessIdentity> thisProcess() { return runningProcess(static_cast<int>(::getpid())); }

Expected<void> endProcess(const ProcessIdentity& process) {
    if (process.id <= 0) return {};
    // The descriptor holds on to the process that has the id now; checked through it, the signal
    // cannot reach a later process that took the id in between.
    UniqueFd pidfd(::pidfd_open(process.id, 0));
    if (!pidfd) {
        if (errno == ESRCH) return {};
        return failSystem("pidfd_open");
    }
    if (runningProcess(process.id) != process) return {};
    if (::pidfd_send_signal(pidfd.get(), SIGKILL, nullptr, 0) == 0 || errno == ESRCH) return {};
    return failSystem("pidfd_send_signal");
}

}  // namespace tamrik::platform
