#pragma once

#include <optional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"

namespace tamrik {

// Where the maker's service lives: the embedded catalog/cloud.json, with the two base addresses
// overridable from the environment (ORVAN_API_BASE_URL, ORVAN_PAY_BASE_URL).
struct CloudConfig {
    std::string API;
    std::string Pay;
    std::string Preferred;
};

// Read afresh on every call, so a changed environment counts at once.
CloudConfig cloudConfig();

// The base (trailing slashes removed) followed by `path`, once the base is a well-formed HTTPS
// address, or a plain HTTP one on this computer.
Expected<std::string> serviceURL(const std::string& base, const std::string& path);

enum class CloudMethod { Get, Post };

// One JSON request to a cloud or user service: 48-second overall limit, no redirects followed,
// at most 4 MiB of answer read. Every failure is one of the fixed user messages below; a 2xx
// answer is the first JSON value of its body.
Expected<Json> remoteJSON(const Context& context, const std::string& base, const std::string& path, CloudMethod method,
                          const std::string& apiKey, const std::optional<Json>& body);

// The string `key` of an answer object: empty when absent or null, the malformed-answer error when
// the answer is no object or the value is of another type.
Expected<std::string> answerString(const Json& answer, const char* key);

// A 2xx answer whose JSON does not have the shape the caller needs.
inline constexpr Message kCloudMalformed{ErrorKind::OutsideService, "error.cloud.malformed", "云端响应格式异常"};

}  // namespace tamrik
