#include "core/title.h"

#include <vector>

#include "core/text.h"

namespace tamrik {
namespace {

constexpr std::string_view kEllipsis = "…";

struct CodePoint {
    char32_t value;
    std::size_t offset;  // where it begins in the text
};

// The code points of UTF-8 text; a stray byte counts as a character of its own.
std::vector<CodePoint> codePoints(std::string_view text) {
    std::vector<CodePoint> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        std::size_t used = 1;
        for (; used < length && i + used < text.size(); ++used) {
            const auto next = static_cast<unsigned char>(text[i + used]);
            if ((next & 0xC0) != 0x80) break;
            value = (value << 6) | (next & 0x3F);
        }
        points.push_back({value, i});
        i += used;
    }
    return points;
}

// A code point that is drawn as part of the character before it.
bool extendsPrevious(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
           c == 0x200D || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) ||
           (c >= 0xE0100 && c <= 0xE01EF);
}

bool regionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Whether a cut before `points[at]` keeps every character whole.
bool characterBoundary(const std::vector<CodePoint>& points, std::size_t at) {
    if (at == 0 || at >= points.size()) return true;
    if (extendsPrevious(points[at].value) || points[at - 1].value == 0x200D) return false;
    if (!regionalIndicator(points[at].value)) return true;
    // Flags are pairs of indicators: a boundary falls after an even run of them.
    std::size_t run = 0;
    while (run < at && regionalIndicator(points[at - 1 - run].value)) ++run;
    return run % 2 == 0;
}

std::string oneLine(std::string_view text) {
    std::string line;
    for (const std::string& word : splitFields(text)) line += (line.empty() ? "" : " ") + word;
    return line;
}

}  // namespace

std::string shortTitle(std::string_view text, std::size_t maxCharacters) {
    std::string line = oneLine(text);
    std::vector<CodePoint> points = codePoints(line);
    if (points.size() <= maxCharacters || maxCharacters == 0) return line;
    std::size_t cut = maxCharacters - 1;  // room for the ellipsis
    while (cut > 0 && !characterBoundary(points, cut)) --cut;
    // A word that ends in the latter half is a better place than the middle of the next one.
    for (std::size_t space = cut; space > cut / 2; --space) {
        if (points[space].value == U' ') {
            cut = space;
            break;
        }
    }
    std::string kept = line.substr(0, points[cut].offset);
    while (kept.ends_with(' ')) kept.pop_back();
    return kept + std::string(kEllipsis);
}

}  // namespace tamrik
