#include "platform/browser.h"

#include "core/utf8.h"
#include "platform/launch_file.h"
#include "platform/process.h"
#include "platform/system_directory.h"

namespace tamrik::platform {
namespace {

Expected<int> openFile(const std::filesystem::path& file) {
#ifdef _WIN32
    // By absolute path: a bare name is looked up in the program's own folder first.
    auto directory = systemDirectory();
    if (!directory) return passOn(directory);
    return startDetached({.program = *directory / "rundll32.exe", .arguments = {"url.dll,FileProtocolHandler", pathToUtf8(file)}});
#else
    return startDetached({.program = "xdg-open", .arguments = {pathToUtf8(file)}});
#endif
}

}  // namespace

std::optional<std::uint64_t> openBrowser(const std::string& address) {
    LaunchFiles& files = LaunchFiles::instance();
    auto written = files.write(address);
    if (!written) return std::nullopt;
    if (!openFile(written->file)) {
        files.remove(written->id);
        return std::nullopt;
    }
    return written->id;
}

}  // namespace tamrik::platform
