#pragma once

#include <string>

#include "actions/dispatcher.h"

namespace tamrik::testing {

// Runs an action through the dispatcher, as every caller reaches it: its data, or its error.
inline Expected<Json> runByID(Drive& drive, const std::string& id, const Json& input = Json::object()) {
    Result result = runAction(Context::background(), drive, id, input);
    if (!result.ok) return std::unexpected(result.failure());
    return std::move(result.data);
}

}  // namespace tamrik::testing
