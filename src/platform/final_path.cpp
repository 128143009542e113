/*
 * Cuts the long-path prefix off by plain text comparison; a UNC path also loses `UNC\` and gets
 * back the two backslashes a share starts with.
 */
#include "platform/final_path.h"

namespace tamrik::platform {

std::string withoutLongPathPrefix(std::string_view path) {
    constexpr std::string_view prefix = "\\\\?\\";
    constexpr std::string_view unc = "UNC\\";
    if (!path.starts_with(prefix)) return std::string(path);
    std::string_view rest = path.substr(prefix.size());
    if (rest.starts_with(unc)) return "\\\\" + std::string(rest.substr(unc.size()));
    return std::string(rest);
}

}  // namespace tamrik::platform
