#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrik {

// Unicode white space (a full-width space typed with Chinese text included) removed from both ends.
std::string trimSpace(std::string_view text);

// The first `count` characters (code points) of UTF-8 text, or all of it when shorter.
std::string leadingCharacters(std::string_view text, std::size_t count);

// `text` with A-Z in lower case; other bytes, UTF-8 included, are kept.
std::string lowerAscii(std::string text);

// Whether `text` has a control character (U+0000 to U+001F, U+007F). A key or token with one could
// end a request header and start another.
bool hasControlCharacter(std::string_view text);

// The words of `text` between runs of Unicode white space.
std::vector<std::string> splitFields(std::string_view text);

}  // namespace tamrik
