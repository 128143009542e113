#pragma once

#include <string_view>

namespace tamrik {

// Equality of two secrets in a time that does not depend on where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace tamrik
