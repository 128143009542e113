#include "platform/browser.h"

#include "platform/process.h"
#include "platform/system_directory.h"

namespace tamrik::platform {

void openBrowser(const std::string& address) {
#ifdef _WIN32
    // By absolute path: a bare name is looked up in the program's own folder first.
    auto directory = systemDirectory();
    if (!directory) return;
    auto opened = startDetached({.program = *directory / "rundll32.exe", .arguments = {"url.dll,FileProtocolHandler", address}});
#else
    auto opened = startDetached({.program = "xdg-open", .arguments = {address}});
#endif
    (void)opened;  // a browser that does not open is not reported
}

}  // namespace tamrik::platform
