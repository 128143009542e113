#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"

namespace tamrik::platform {

// `count` bytes from the system's cryptographic random source.
Expected<std::string> randomBytes(std::size_t count);

}  // namespace tamrik::platform
