#pragma once

#include <optional>
#include <string>

namespace tamrik::testing {

// The bytes of one numbered version of a file: long enough that a torn write would show.
inline std::string versionBytes(int version) {
    return "v" + std::to_string(version) + ":" + std::string(16384, static_cast<char>('a' + version % 26)) + ":end";
}

// The version these bytes are, when they are exactly one complete version.
inline std::optional<int> completeVersion(const std::string& bytes) {
    if (!bytes.starts_with("v")) return std::nullopt;
    int version = std::atoi(bytes.c_str() + 1);
    if (bytes != versionBytes(version)) return std::nullopt;
    return version;
}

}  // namespace tamrik::testing
