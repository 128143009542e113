/*
 * Builds a child's environment from this process's own, swapping the temporary-folder variables
 * for ones that name data/tmp; a refused path or a folder that cannot be made gives an error and
 * no environment.
 */
#include "drive/portable_env.h"

#include <algorithm>

#include "drive/portable_path.h"
#include "core/utf8.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace tamrik {
namespace {

bool isTemporaryFolderName(const std::string& entry) {
    // An entry without "=" is taken whole as the name, and "Temp=x" is compared as "TEMP".
    std::string name = entry.substr(0, entry.find('='));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name == "TMP" || name == "TEMP" || name == "TMPDIR";
}

}  // namespace

Expected<std::vector<std::string>> portableEnv(const std::filesystem::path& root) {
    std::vector<std::string> environment = platform::environmentEntries();
    // The inherited entries go first, so that no name ends up in the list twice.
    std::erase_if(environment, isTemporaryFolderName);
    auto folder = writablePath(root, {"data", "tmp"});
    if (!folder) return passOn(folder);
    auto created = platform::makeDirectories(*folder);
    if (!created) return passOn(created);
    std::string path = pathToUtf8(*folder);
    for (const char* name : {"TMP=", "TEMP=", "TMPDIR="}) environment.push_back(name + path);
    return environment;
}

}  // namespace tamrik
