#include "platform/browser.h"

#include "platform/process.h"

namespace tamrik::platform {

void openBrowser(const std::string& address) {
#ifdef _WIN32
    startDetached({.program = "rundll32.exe", .arguments = {"url.dll,FileProtocolHandler", address}});
#else
    startDetached({.program = "xdg-open", .arguments = {address}});
#endif
}

}  // namespace tamrik::platform
