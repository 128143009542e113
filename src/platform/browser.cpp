#include "platform/browser.h"

#include <thread>

#include "platform/process.h"

namespace tamrik::platform {

void openBrowser(const std::string& address) {
#ifdef _WIN32
    ProcessSpec spec{.program = "rundll32.exe", .arguments = {"url.dll,FileProtocolHandler", address}};
#else
    ProcessSpec spec{.program = "xdg-open", .arguments = {address}};
#endif
    auto opener = startProcess(spec);
    if (!opener) return;
    // Reaps the opener when it ends; nobody waits for this.
    std::thread([child = std::shared_ptr<ChildProcess>(std::move(*opener))] {
        child->wait(Context::background());
    }).detach();
}

}  // namespace tamrik::platform
