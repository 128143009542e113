#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tamrik {

// For writers that keep the texts of the parts of a large value (a conversation's messages) and
// put its text together from them instead of writing it whole each time. What they put together
// is exactly what storedJson or compactJson writes for the whole value.
enum class JsonLayout { Stored, Compact };

// `value` written as a part nested `depth` levels inside the whole (0 is the whole itself).
std::string jsonPartText(const Json& value, JsonLayout layout, int depth);

// An array at `depth` whose elements' texts were written at depth + 1.
std::string jsonArrayText(const std::vector<const std::string*>& elements, JsonLayout layout, int depth);

// An object at `depth` whose members' values were written at depth + 1, in the members' order.
using JsonMemberText = std::pair<std::string, std::string>;  // key, value's text
std::string jsonObjectText(const std::vector<JsonMemberText>& members, JsonLayout layout, int depth);

}  // namespace tamrik
