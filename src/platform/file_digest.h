#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "platform/readable_file.h"

namespace tamrik::platform {

// SHA-256 of an open file as 64 lower-case hexadecimal digits, streamed in large blocks and
// never loaded whole; reading stops after `maxBytes`.
Expected<std::string> sha256OfFile(ReadableFile& file, std::uint64_t maxBytes = UINT64_MAX);

}  // namespace tamrik::platform
