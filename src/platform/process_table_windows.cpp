#include "platform/process_table.h"

#include <windows.h>

#include "platform/unique_handle.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {

// The identity of the process behind the handle, while it runs.
std::optional<ProcessIdentity> identityOf(HANDLE process, int id) {
    if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT) return std::nullopt;
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    ULONGLONG time = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return ProcessIdentity{id, std::to_string(time)};
}

}  // namespace

std::optional<ProcessIdentity> runningProcess(int id) {
    if (id <= 0) return std::nullopt;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(id)));
    if (!process) return std::nullopt;
    return identityOf(process.get(), id);
}

std::optional<ProcessIdentity> thisProcess() { return runningProcess(static_cast<int>(GetCurrentProcessId())); }

Expected<void> endProcess(const ProcessIdentity& process) {
    if (process.id <= 0) return {};
    // The handle holds on to the process that has the id now: checked through it, the end cannot
    // reach a later process that took the id in between.
    UniqueHandle handle(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                    static_cast<DWORD>(process.id)));
    if (!handle) {
        DWORD code = GetLastError();
        if (code == ERROR_INVALID_PARAMETER) return {};  // no such process
        return failSystem("OpenProcess", code);
    }
    if (identityOf(handle.get(), process.id) != process) return {};
    if (TerminateProcess(handle.get(), 1) || WaitForSingleObject(handle.get(), 0) == WAIT_OBJECT_0) return {};
    return failSystem("TerminateProcess");
}

}  // namespace tamrik::platform
