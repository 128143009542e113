#pragma once

#include <string>
#include <string_view>

namespace tamrik {

// Lower-case hexadecimal, two digits per byte, high nibble first.
std::string toHex(std::string_view bytes);

}  // namespace tamrik
