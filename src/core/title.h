#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrik {

// `text` on one line (runs of white space become one space) and at most `maxCharacters` code points
// long. A longer text is cut where a reader expects it, and ends in "…": after the last word that
// fits when a word ends in the latter half, else between two characters, never inside one (a
// combining mark, a variation selector, a joined emoji or a flag stays with what it belongs to).
std::string shortTitle(std::string_view text, std::size_t maxCharacters);

}  // namespace tamrik
