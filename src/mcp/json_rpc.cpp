#include "mcp/json_rpc.h"

#include <map>

#include "core/json.h"

namespace tamrik {
namespace {

std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
    return at;
}

// Where the JSON value starting at `at` ends, or npos when it is cut off. Only the structure is
// followed; the parser judges the value itself.
std::size_t valueEnd(std::string_view text, std::size_t at) {
    if (at >= text.size()) return std::string_view::npos;
    char first = text[at];
    if (first == '"') {
        for (std::size_t i = at + 1; i < text.size(); ++i) {
            if (text[i] == '\\')
                ++i;
            else if (text[i] == '"')
                return i + 1;
        }
        return std::string_view::npos;
    }
    if (first == '{' || first == '[') {
        int depth = 0;
        for (std::size_t i = at; i < text.size(); ++i) {
            char c = text[i];
            if (c == '"') {
                i = valueEnd(text, i);
                if (i == std::string_view::npos) return i;
                --i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return std::string_view::npos;
    }
    std::size_t i = at;
    while (i < text.size() && std::string_view(" \t\r\n,]}").find(text[i]) == std::string_view::npos) ++i;
    return i;
}

// The members of a valid JSON object as their raw value texts; a repeated key keeps its last value.
std::map<std::string, std::string_view> rawMembers(std::string_view object) {
    std::map<std::string, std::string_view> members;
    std::size_t at = skipSpace(object, 1);
    while (at < object.size() && object[at] == '"') {
        std::size_t keyEnd = valueEnd(object, at);
        std::string key = readJson(object.substr(at, keyEnd - at), keyEnd - at)->get<std::string>();
        std::size_t valueStart = skipSpace(object, skipSpace(object, keyEnd) + 1);  // past the colon
        std::size_t end = valueEnd(object, valueStart);
        members[key] = object.substr(valueStart, end - valueStart);
        at = skipSpace(object, skipSpace(object, end) + 1);  // past the comma or the closing brace
    }
    return members;
}

}  // namespace

Expected<JsonRpcMessage> decodeJsonRpc(std::string_view body) {
    std::size_t start = skipSpace(body, 0);
    std::size_t end = valueEnd(body, start);
    if (end == std::string_view::npos) return failOperation("read JSON-RPC", "invalid request");
    std::string_view text = body.substr(start, end - start);
    // Read whole once, so that a value too deep for the reader is refused here.
    if (text.empty() || text.front() != '{' || !readJson(text, text.size())) return failOperation("read JSON-RPC", "invalid request");

    auto members = rawMembers(text);
    auto member = [&](const std::string& key) -> std::optional<Json> {
        auto found = members.find(key);
        if (found == members.end()) return std::nullopt;
        return readJson(found->second, found->second.size()).value_or(Json());
    };
    auto version = member("jsonrpc");
    if (!version || *version != "2.0") return failOperation("read JSON-RPC", "invalid request");
    JsonRpcMessage message;
    if (auto method = member("method"); method && !method->is_null()) {
        if (!method->is_string()) return failOperation("read JSON-RPC", "invalid request");
        message.method = method->get<std::string>();
    }
    if (auto id = members.find("id"); id != members.end()) message.id = std::string(id->second);
    if (auto params = members.find("params"); params != members.end()) message.params = std::string(params->second);
    return message;
}

}  // namespace tamrik
