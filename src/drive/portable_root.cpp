/*
 * Finds the folder that serves as the drive's root. A given text is used as it is; an empty one
 * leads to the program's own path, from which defaultRootCandidate takes the folder, stepping out
 * of a macOS bundle if there is one. Whichever candidate results, resolveRoot makes it absolute,
 * requires a directory and returns its final path.
 */
#include "drive/portable_root.h"

#include <system_error>

#include "core/text.h"
#include "core/utf8.h"
#include "platform/executable_path.h"
#include "platform/final_path.h"

namespace tamrik {
namespace fs = std::filesystem;

namespace {

std::unexpected<Error> systemError(const fs::path& path, const std::error_code& error) {
    return failOperation(pathToUtf8(path), error.message());
}

bool endsWithAppIgnoringCase(const std::string& name) {
    // Without this check a shorter name would make the start of substr wrap round to a huge number
    // and throw.
    if (name.size() < 4) return false;
    return lowerAscii(name.substr(name.size() - 4)) == ".app";
}

}  // namespace

std::pair<fs::path, bool> bundleRoot(const fs::path& directory) {
    // A trailing separator leaves the filename empty; dropping it lets "X.app/Contents/MacOS/"
    // match like the form without it.
    fs::path trimmed = directory.has_filename() ? directory : directory.parent_path();
    fs::path contents = trimmed.parent_path();
    fs::path bundle = contents.parent_path();
    // For "/U/X.app/Contents/MacOS" the answer is "/U". The two inner names must match exactly;
    // only ".app" may be in any letter case.
    if (trimmed.filename() == "MacOS" && contents.filename() == "Contents" &&
        endsWithAppIgnoringCase(pathToUtf8(bundle.filename())))
        return {bundle.parent_path(), true};
    return {directory, false};
}

Expected<fs::path> defaultRootCandidate(const fs::path& executable) {
    std::u8string generic = executable.generic_u8string();
    // The generic form has "/" as its separator on every platform, so one search text is enough.
    if (std::string(generic.begin(), generic.end()).find("/AppTranslocation/") != std::string::npos)
        return fail(ErrorKind::Refused, "error.root.translocated",
            "macOS 正在隔离运行Tamrik（App Translocation），程序看不到 U 盘里的 app/ 与 data/。"
            "请在访达中把「Tamrik.app」拖到其他文件夹再拖回原处，然后重新打开；不需要关闭系统安全功能。");
    return bundleRoot(executable.parent_path()).first;
}

Expected<fs::path> resolveRoot(const std::string& text) {
    fs::path candidate;
    if (!text.empty()) {
        candidate = utf8ToPath(text);
    } else {
        auto executable = platform::executablePath();
        if (!executable) return passOn(executable);
        auto fromExecutable = defaultRootCandidate(*executable);
        if (!fromExecutable) return fromExecutable;
        candidate = *fromExecutable;
    }

    std::error_code error;
    fs::path absolute = fs::absolute(candidate, error);
    if (error) return systemError(candidate, error);
    // status follows links, so a link to a directory is accepted here and resolved by finalPath
    // below.
    fs::file_status status = fs::status(absolute, error);
    if (error) return systemError(absolute, error);
    if (!fs::is_directory(status)) return fail(ErrorKind::InvalidInput, "error.root.not_directory", "便携根路径必须是目录");
    return platform::finalPath(absolute);
}

}  // namespace tamrik
