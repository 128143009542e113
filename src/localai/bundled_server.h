#pragma once

#include "localai/concurrent_map.h"

namespace tamrik {

// The backend kind of the model server started from the drive.
inline constexpr const char* kBundledKind = "bundled";

// While the drive's model server runs: its bearer key and its base address ("http://127.0.0.1:<port>"),
// each under "bundled". Every other part reaches the server through these two.
ConcurrentMap& bundledKeys();
ConcurrentMap& bundledURLs();

}  // namespace tamrik
