#include "platform/end_request.h"

#include <windows.h>

#include <atomic>

#include "platform/unique_handle.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {

// The console calls the handler on a thread of its own.
std::atomic<HANDLE> requestEvent{nullptr};

BOOL WINAPI onControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
    if (HANDLE event = requestEvent.load()) SetEvent(event);
    return TRUE;
}

}  // namespace

Expected<bool> waitForEndRequest(const Context& context) {
    UniqueHandle request(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle ended(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!request || !ended) return failSystem("CreateEventW");
    requestEvent = request.get();
    if (!SetConsoleCtrlHandler(onControl, TRUE)) {
        requestEvent = nullptr;
        return failSystem("SetConsoleCtrlHandler");
    }
    Expected<bool> result;
    {
        Context::Subscription subscription = context.onDone([&ended] { SetEvent(ended.get()); });
        HANDLE events[] = {request.get(), ended.get()};
        DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0 || woken == WAIT_OBJECT_0 + 1) result = woken == WAIT_OBJECT_0;
        else result = failSystem("WaitForMultipleObjects");
    }
    if (!SetConsoleCtrlHandler(onControl, FALSE) && result) result = failSystem("SetConsoleCtrlHandler");
    requestEvent = nullptr;
    return result;
}

}  // namespace tamrik::platform
