#pragma once

#include <string>

#include "core/error.h"
#include "core/json.h"

namespace tamrik {

// One registered action.
struct Action {
    std::string id;
    std::string name;
    std::string description;
    bool writes = false;
};

// The envelope of every action. A null `data` is left out of the JSON; `error_id` and `error_args`
// name the error's message for a page that shows it in another language.
struct Result {
    bool ok = false;
    std::string action;
    Json data;
    std::string error;
    std::string errorId;
    MessageArgs errorArgs;
    ErrorKind errorKind = ErrorKind::IO;  // for callers in this process; not written

    static Result success(std::string action, Json data) { return {true, std::move(action), std::move(data)}; }
    static Result failure(std::string action, std::string error) { return {false, std::move(action), nullptr, std::move(error)}; }
    static Result failure(std::string action, const Error& error) {
        return {false, std::move(action), nullptr, error.message, error.id, error.args, error.kind};
    }
    Error failure() const { return Error{error, 0, errorKind, errorId, errorArgs}; }
};

Json toJson(const Action& action);
// Takes the result by value: a reply's data may be a whole conversation, not worth a copy.
Json toJson(Result result);

}  // namespace tamrik
