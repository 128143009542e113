/*
 * Compares two byte strings of equal length without stopping at the first difference.
 */
#include "core/constant_time.h"

namespace tamrik {

bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    // A differing bit stays set in `difference`, whichever byte held it.
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace tamrik
