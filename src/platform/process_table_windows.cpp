#include "platform/process_table.h"

#include <windows.h>

#include <tlhelp32.h>

#include <map>
#include <optional>

#include "platform/unique_handle.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {

struct Opened {
    std::filesystem::path executable;
    ULONGLONG created = 0;
};

std::optional<Opened> openedProcess(DWORD id) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process) return std::nullopt;
    Opened opened;
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(process.get(), &created, &exited, &kernel, &user))
        opened.created = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    wchar_t name[32768];
    DWORD length = static_cast<DWORD>(std::size(name));
    if (QueryFullProcessImageNameW(process.get(), 0, name, &length)) opened.executable = std::wstring(name, length);
    return opened;
}

}  // namespace

std::vector<RunningProcess> runningProcesses() {
    std::vector<RunningProcess> processes;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return processes;
    std::map<DWORD, DWORD> parents;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        parents[entry.th32ProcessID] = entry.th32ParentProcessID;
    for (auto [id, parentId] : parents) {
        auto process = openedProcess(id);
        if (!process) continue;
        RunningProcess running{static_cast<int>(id), process->executable, {}};
        // Windows does not hand an orphan to another parent, and a parent's id may be reused by a
        // later process: only one started before the child is its parent.
        if (auto parent = openedProcess(parentId); parent && parent->created <= process->created)
            running.parentExecutable = parent->executable;
        processes.push_back(std::move(running));
    }
    return processes;
}

bool processRunning(int id) {
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id)));
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

Expected<void> endProcess(int id) {
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(id)));
    if (!process) {
        DWORD code = GetLastError();
        if (code == ERROR_INVALID_PARAMETER) return {};  // no such process
        return failSystem("OpenProcess", code);
    }
    if (TerminateProcess(process.get(), 1) || WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return {};
    return failSystem("TerminateProcess");
}

}  // namespace tamrik::platform
