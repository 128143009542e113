#pragma once

#include <string>
#include <string_view>

namespace tamrik {

// `text` without the Unicode white space at either end, so that a full-width space typed with
// Chinese text is trimmed too.
std::string trimSpace(std::string_view text);

}  // namespace tamrik
