#pragma once

#include <string>

// The operating system and architecture this program was built for, in the names the catalogs use.
namespace tamrik {

#if defined(_WIN32)
inline constexpr const char* kBuildOS = "windows";
#elif defined(__APPLE__)
inline constexpr const char* kBuildOS = "darwin";
#else
inline constexpr const char* kBuildOS = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr const char* kBuildArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr const char* kBuildArch = "arm64";
#else
#error "unsupported architecture"
#endif

// "<os>/<arch>", as a catalog entry names its platform.
inline std::string buildPlatform() { return std::string(kBuildOS) + "/" + kBuildArch; }

}  // namespace tamrik
