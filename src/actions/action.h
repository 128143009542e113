#pragma once

#include <string>

#include "core/json.h"

namespace tamrik {

// One registered action.
struct Action {
    std::string id;
    std::string name;
    std::string description;
    bool writes = false;
};

// The envelope of every action. A null `data` is left out of the JSON.
struct Result {
    bool ok = false;
    std::string action;
    Json data;
    std::string error;

    static Result success(std::string action, Json data) { return {true, std::move(action), std::move(data), {}}; }
    static Result failure(std::string action, std::string error) { return {false, std::move(action), nullptr, std::move(error)}; }
};

Json toJson(const Action& action);
Json toJson(const Result& result);

}  // namespace tamrik
