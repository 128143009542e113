/*
 * Installs the built-in check tool, which is a copy of the running program itself, into a folder
 * of its own on the drive. installTool reads the executable, writes the copy, reads it back to
 * compare digests and then has askVersion start it, so success is reported only for a copy that
 * has the same bytes and runs. The first step that fails ends the call with its error; a copy
 * already written then stays in its folder.
 */
#include "tools/check_installer.h"

#include "drive/atomic_files.h"
#include "drive/portable_env.h"
#include "drive/unique_id.h"
#include "core/utf8.h"
#include "core/version.h"
#include "platform/executable_path.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/sha256.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 64 MiB, or 67108864 bytes.
constexpr std::size_t kMaxProgramBytes = 64u << 20;

// For "1.2\r\n" the first kept character is at 0 and the last at 2, so 2 - 0 + 1 = 3 characters
// remain. Text of blanks alone returns early, as there is no first position to count from.
std::string trimmed(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Starts the copy with `version` and returns what it printed.
Expected<std::string> askVersion(const Context& context, const fs::path& root, const fs::path& program) {
    auto environment = portableEnv(root);
    if (!environment) return passOn(environment);
    auto started = platform::startProcess({.program = program,
                                           .arguments = {"version"},
                                           .workingDirectory = root,
                                           .environment = *environment,
                                           .captureOutput = true});
    auto failed = [](Error reason) {
        return fail(ErrorKind::OutsideService, "error.install.start_check", "工具已复制但启动验证失败：{detail}",
                    detailOf(reason));
    };
    if (!started) return failed(started.error());
    Context limited = context.withTimeout(5s);
    std::optional<int> status = (*started)->wait(limited);
    // No status means the five seconds, or the caller's context, ran out. The child is killed and
    // waited for again under a fresh context, because limited has already ended.
    if (!status) {
        (*started)->kill();
        (*started)->wait(Context::background().withTimeout(5s));
        return failed(Error{limited.reason()});
    }
    if (*status != 0) return failed(Error{"exit status " + std::to_string(*status)});
    return (*started)->standardOutput();
}

}  // namespace

Expected<Json> installTool(const Context& context, const Drive& drive, const std::string& packageID) {
    const fs::path& root = drive.root();
    // The ID is only compared and does not become part of a path.
    if (packageID != kCheckToolPackage) return fail(ErrorKind::Refused, "error.install.unknown_package",
                    "当前只支持内置便携体检工具；不会执行资源目录里的未知安装程序");
    auto self = platform::executablePath();
    if (!self) return passOn(self);
    // Asking for one byte past the limit lets the size check below tell a program of exactly the
    // limit from a larger one.
    auto bytes = platform::readFileIfExists(*self, kMaxProgramBytes + 1);
    if (!bytes) return passOn(bytes);
    if (!*bytes) return failOperation("open " + pathToUtf8(*self), "file does not exist", ErrorKind::NotFound);
    if ((*bytes)->size() > kMaxProgramBytes) return fail(ErrorKind::Damaged, "error.install.size", "内置工具大小超出预期");

    // A new ID for each install gives a new folder, so earlier copies are not overwritten.
    auto id = uniqueID(drive.clock());
    if (!id) return passOn(id);
    auto installed = newFileAtomic(drive, {"data", "tools", *id, "tamrik-check.exe"}, **bytes);
    if (!installed) return passOn(installed);
    std::error_code error;
    // Where files carry an execute permission, askVersion could not start the copy without it.
    fs::permissions(*installed, fs::perms::owner_all, error);
    if (error) return failOperation("permissions " + pathToUtf8(*installed), error.message());

    // A copy of another size differs anyway; one byte more shows it.
    auto copy = platform::readFileIfExists(*installed, kMaxProgramBytes + 1);
    if (!copy) return passOn(copy);
    std::string digest = platform::sha256Hex(copy->value_or(""));
    // The missing copy is tested first, because value_or above has hashed an empty text in its
    // place.
    if (!*copy || digest != platform::sha256Hex(**bytes)) return fail(ErrorKind::Damaged, "error.install.digest", "安装后的校验值不一致");

    auto version = askVersion(context, root, *installed);
    if (!version) return passOn(version);
    // The copy is this same program, so it must print this program's own version; trimming drops
    // the line end that may follow it.
    if (trimmed(*version) != kVersion) return fail(ErrorKind::Damaged, "error.install.version", "工具版本验证不通过");

    return Json{{"package_id", kCheckToolPackage},
                {"path", "data/tools/" + *id + "/tamrik-check.exe"},
                {"sha256", digest},
                {"version", kVersion},
                {"verified", true},
                {"scope", "仅安装到本盘；未修改宿主软件、PATH 或注册表"}};
}

}  // namespace tamrik
