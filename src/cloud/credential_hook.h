#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.h"
#include "drive/drive.h"

namespace tamrik {

// The slot the PicoClaw bridge fills at start, called whenever the wallet's key changes; a build
// without the bridge leaves it empty and the wallet skips it.
using PicoCredentialHook = std::function<Expected<void>(Drive& drive, const std::string& apiKey)>;

extern PicoCredentialHook picoCredentialHook;

}  // namespace tamrik
