#include "core/json.h"

namespace tamrik {
namespace {

// Copies the runs between the escaped characters whole: conversations are dumped several times
// per message, and byte-by-byte appending made that the slowest part of a long one.
std::string escapeForHtml(const std::string& dumped) {
    std::string out;
    out.reserve(dumped.size() + dumped.size() / 16);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        const char c = dumped[i];
        const char* escaped = c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : c == '&' ? "\\u0026" : nullptr;
        std::size_t length = 1;
        if (c == '\xE2' && i + 2 < dumped.size() && dumped[i + 1] == '\x80' &&
            (dumped[i + 2] == '\xA8' || dumped[i + 2] == '\xA9')) {
            escaped = dumped[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            length = 3;
        }
        if (!escaped) continue;
        out.append(dumped, copied, i - copied);
        out += escaped;
        copied = i + length;
        i += length - 1;
    }
    out.append(dumped, copied, std::string::npos);
    return out;
}

}  // namespace

std::string dumpJson(const Json& value, int indent, int depth) {
    // What Json::dump does, but starting `depth` levels in, so that a part's text fits its place.
    std::string text;
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                                              Json::error_handler_t::replace);
    const bool pretty = indent >= 0;
    const unsigned step = pretty ? static_cast<unsigned>(indent) : 0;
    writer.dump(value, pretty, false, step, step * static_cast<unsigned>(depth));
    return escapeForHtml(text);
}

const Json* jsonMember(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string replyJson(const Json& value) { return compactJson(value) + "\n"; }

std::string compactJson(const Json& value) { return dumpJson(value, -1, 0); }

std::string storedJson(const Json& value) { return dumpJson(value, kStoredIndent, 0); }

std::string inputText(const Json& input, std::string_view key) {
    const Json* value = jsonMember(input, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool inputConfirmed(const Json& input, std::string_view key) {
    const Json* value = jsonMember(input, key);
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<double> inputNumber(const Json& input, std::string_view key) {
    const Json* value = jsonMember(input, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

}  // namespace tamrik
