#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace tamrik {

// Records keep their declared field order; maps are inserted in sorted key order by their writers.
using Json = nlohmann::ordered_json;

// The one serialiser of the program. Replies are compact with a trailing newline, stored files
// are indented by two spaces. `<`, `>`, `&`, U+2028 and U+2029 are escaped; invalid UTF-8
// becomes U+FFFD.
std::string replyJson(const Json& value);
std::string storedJson(const Json& value);
// A reply's text without its closing newline, for JSON inside other text.
std::string compactJson(const Json& value);

// Parses the first JSON value found in at most `limit` bytes of `bytes`; whatever follows
// that value is ignored.
Expected<Json> readFirstJsonValue(std::string_view bytes, std::size_t limit);

// Typed reads of an action's input: a value of another JSON type counts as absent.
std::string inputText(const Json& input, std::string_view key);
bool inputConfirmed(const Json& input, std::string_view key);
std::optional<double> inputNumber(const Json& input, std::string_view key);

// Reads a catalog member into `field`; an absent or null member leaves it as it is, a member of
// another type throws.
template <class Value>
void readField(const Json& object, const char* key, Value& field) {
    auto value = object.find(key);
    if (value != object.end() && !value->is_null()) field = value->get<Value>();
}

}  // namespace tamrik
