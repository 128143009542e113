#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/json.h"
#include "drive/drive.h"

namespace tamrik {

// The one package tools.install installs: the built-in check tool.
inline constexpr std::string_view kCheckToolPackage = "portable-check";

// tools.install: copies the running program to data/tools/<id>/tamrik-check.exe on the drive,
// checks the copy's SHA-256 and that it starts and reports this version.
Expected<Json> installTool(const Context& context, const Drive& drive, const std::string& packageID);

}  // namespace tamrik
