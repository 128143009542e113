#include "core/text.h"

#include <algorithm>
#include <array>

namespace tamrik {
namespace {

// Unicode white space as UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// The length of the white space that `text` begins with, or 0.
std::size_t leadingSpace(std::string_view text) {
    for (std::string_view space : kWhiteSpace)
        if (text.starts_with(space)) return space.size();
    return 0;
}

}  // namespace

std::string leadingCharacters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size(); ++end) {
        bool starts = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
        if (starts && seen++ == count) break;
    }
    return std::string(text.substr(0, end));
}

std::string trimSpace(std::string_view text) {
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        for (std::string_view space : kWhiteSpace) {
            if (text.starts_with(space)) text.remove_prefix(space.size()), trimmed = true;
            if (text.ends_with(space)) text.remove_suffix(space.size()), trimmed = true;
        }
    }
    return std::string(text);
}

std::vector<std::string> splitFields(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    while (!text.empty()) {
        if (std::size_t space = leadingSpace(text)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            text.remove_prefix(space);
        } else {
            word += text.front();
            text.remove_prefix(1);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool hasControlCharacter(std::string_view text) {
    return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace tamrik
