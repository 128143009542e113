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
// The serialiser itself: indented by `indent` spaces a level (none and on one line when negative),
// starting `depth` levels in.
inline constexpr int kStoredIndent = 2;
std::string dumpJson(const Json& value, int indent, int depth);

// How deeply arrays and objects may nest in JSON from outside the process. Copying, comparing and
// writing a value recurse, so a deeper one could overflow the stack of whichever thread touches it.
inline constexpr std::size_t kJsonDepthLimit = 64;

// The one reader of JSON that comes from outside the process: stored files, answers of the cloud
// and of local models, MCP bodies, catalogs and action input. A value nested more deeply than
// kJsonDepthLimit is refused while it is parsed, so it is never built; the caller turns every
// failure into its input's own format error.
//
// readJson: all of `bytes` is one JSON value; more than `limit` bytes are refused.
Expected<Json> readJson(std::string_view bytes, std::size_t limit);
// readFirstJsonValue: the first JSON value found in at most `limit` bytes of `bytes`; whatever
// follows it is ignored.
Expected<Json> readFirstJsonValue(std::string_view bytes, std::size_t limit);

// The member `key` of `object`, or nullptr when `object` is no object or has no such member.
const Json* jsonMember(const Json& object, std::string_view key);

// Typed reads of an action's input: a value of another JSON type counts as absent.
std::string inputText(const Json& input, std::string_view key);
bool inputConfirmed(const Json& input, std::string_view key);
std::optional<double> inputNumber(const Json& input, std::string_view key);

}  // namespace tamrik
