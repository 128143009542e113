#pragma once

namespace tamrik {

inline constexpr const char* kVersion = "0.4.3-preview";

}  // namespace tamrik
