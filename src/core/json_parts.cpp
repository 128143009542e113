#include "core/json_parts.h"

namespace tamrik {
namespace {

int indentOf(JsonLayout layout) { return layout == JsonLayout::Stored ? kStoredIndent : -1; }

// The layout of Json::dump: with an indent, each element on a line of its own one level in, and
// the closing bracket on a line at the container's level; without, everything on one line.
template <typename Elements, typename WriteElement>
std::string containerText(const Elements& elements, char open, char close, JsonLayout layout, int depth,
                          WriteElement writeElement) {
    std::string text(1, open);
    if (elements.empty()) return text + close;
    const bool stored = layout == JsonLayout::Stored;
    const std::string inner = stored ? "\n" + std::string((depth + 1) * kStoredIndent, ' ') : "";
    bool first = true;
    for (const auto& element : elements) {
        if (!first) text += ',';
        first = false;
        text += inner;
        writeElement(text, element);
    }
    if (stored) text += "\n" + std::string(depth * kStoredIndent, ' ');
    return text + close;
}

}  // namespace

std::string jsonPartText(const Json& value, JsonLayout layout, int depth) {
    return dumpJson(value, indentOf(layout), layout == JsonLayout::Stored ? depth : 0);
}

std::string jsonArrayText(const std::vector<const std::string*>& elements, JsonLayout layout, int depth) {
    return containerText(elements, '[', ']', layout, depth,
                         [](std::string& text, const std::string* element) { text += *element; });
}

std::string jsonObjectText(const std::vector<JsonMemberText>& members, JsonLayout layout, int depth) {
    const char* separator = layout == JsonLayout::Stored ? ": " : ":";
    return containerText(members, '{', '}', layout, depth, [&](std::string& text, const JsonMemberText& member) {
        text += compactJson(member.first);
        text += separator;
        text += member.second;
    });
}

}  // namespace tamrik
