#pragma once

// The streamed file digest lives in the platform layer, where the model runtime reaches it too.
#include "platform/file_digest.h"

namespace tamrik {

using platform::sha256OfFile;

}  // namespace tamrik
