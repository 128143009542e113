#pragma once

#include <filesystem>
#include <string>

namespace tamrik::platform {

// Windows' error number for a program that must be started with administrator rights.
inline constexpr int kElevationRequired = 740;

// Starts `program` through the Windows consent prompt (ShellExecuteW with "runas") and returns
// ShellExecuteW's value: above 32 means the start was accepted. Blocks while the prompt is open.
int shellExecuteRunAs(const std::filesystem::path& program, const std::string& parameters);

}  // namespace tamrik::platform
