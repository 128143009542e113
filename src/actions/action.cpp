/*
 * Turns an action's description and an action's outcome into the JSON that callers read.
 */
#include "actions/action.h"

#include "core/message_json.h"

namespace tamrik {

Json toJson(const Action& action) {
    return Json{{"id", action.id}, {"name", action.name}, {"description", action.description},
                {"writes", action.writes}};
}

Json toJson(Result result) {
    Json json = Json::object();
    json["ok"] = result.ok;
    json["action"] = result.action;
    if (!result.data.is_null()) json["data"] = std::move(result.data);
    if (!result.error.empty()) json["error"] = result.error;
    // The arguments go out only beside an id; a failure built from a plain string has just its
    // text.
    if (!result.errorId.empty()) {
        json["error_id"] = result.errorId;
        json["error_args"] = messageArgsJson(result.errorArgs);
    }
    return json;
}

}  // namespace tamrik
