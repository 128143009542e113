#include "platform/process_table.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>

#include "platform/unique_fd.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {

namespace fs = std::filesystem;

std::filesystem::path executableOf(const std::string& id) {
    std::error_code error;
    auto path = fs::read_symlink("/proc/" + id + "/exe", error);
    return error ? fs::path() : path;
}

// The fields of /proc/<id>/stat after the command name, which may itself hold spaces and brackets.
std::string statusFields(const std::string& id) {
    UniqueFd fd(::open(("/proc/" + id + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    char buffer[1024];
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string text(buffer, static_cast<std::size_t>(n));
    auto end = text.rfind(')');
    return end == std::string::npos || end + 2 > text.size() ? std::string() : text.substr(end + 2);
}

}  // namespace

std::vector<RunningProcess> runningProcesses() {
    std::vector<RunningProcess> processes;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        std::string id = entry.path().filename().string();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string fields = statusFields(id);  // state, parent id, ...
        auto space = fields.find(' ');
        if (fields.empty() || fields[0] == 'Z' || space == std::string::npos) continue;
        std::string parent = fields.substr(space + 1, fields.find(' ', space + 1) - space - 1);
        processes.push_back({std::stoi(id), executableOf(id), executableOf(parent)});
    }
    return processes;
}

bool processRunning(int id) {
    if (id <= 0 || (::kill(id, 0) != 0 && errno == ESRCH)) return false;
    std::string fields = statusFields(std::to_string(id));
    return !fields.empty() && fields[0] != 'Z' && fields[0] != 'X';
}

Expected<void> endProcess(int id) {
    if (id <= 0) return failOperation("kill", "no such process");
    if (::kill(id, SIGKILL) == 0 || errno == ESRCH) return {};
    return failSystem("kill");
}

}  // namespace tamrik::platform
