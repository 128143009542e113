#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tamrik {

// Conversions at the boundary with UTF-16 APIs. Unpaired surrogates and invalid
// UTF-8 sequences become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);

// The text up to its first NUL unit, as fixed-size Windows buffers are read.
std::u16string_view untilNul(const char16_t* buffer, std::size_t capacity);

// Paths cross into and out of UTF-8 text here, never through the ANSI code page.
std::string pathToUtf8(const std::filesystem::path& path);
std::filesystem::path utf8ToPath(std::string_view text);

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace tamrik
