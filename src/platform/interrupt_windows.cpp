/*
 * Waits on an event that the console handler sets for Ctrl+C or Ctrl+Break. The handler reaches it
 * through a global slot, filled before it is registered and emptied after it is removed.
 */
#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

#include "platform/unique_handle.h"
#include "platform/windows_error.h"

namespace tamrik::platform {
namespace {

// The console calls the handler on a thread of its own.
std::atomic<HANDLE> interruptEvent{nullptr};

BOOL WINAPI onControl(DWORD type) {
    // FALSE passes other events, such as closing the console, on to the next handler; TRUE ends
    // the handling, so the program goes on.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    if (HANDLE event = interruptEvent.load()) SetEvent(event);
    return TRUE;
}

std::unexpected<Error> windowsFailure(const char* call) {
    DWORD code = GetLastError();
    return std::unexpected(Error{std::string(call) + ": " + windowsErrorText(code), static_cast<int>(code)});
}

}  // namespace

Expected<void> waitForInterrupt() {
    // Manual reset and initially unset: once raised it stays so, even if that happens before the
    // wait begins.
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return windowsFailure("CreateEventW");
    interruptEvent = event.get();
    if (!SetConsoleCtrlHandler(onControl, TRUE)) {
        interruptEvent = nullptr;
        return windowsFailure("SetConsoleCtrlHandler");
    }
    Expected<void> result;
    if (WaitForSingleObject(event.get(), INFINITE) != WAIT_OBJECT_0) result = windowsFailure("WaitForSingleObject");
    if (!SetConsoleCtrlHandler(onControl, FALSE) && result) result = windowsFailure("SetConsoleCtrlHandler");
    interruptEvent = nullptr;
    return result;
}

}  // namespace tamrik::platform
