#include "chat/tool_schema.h"

#include "tools/maintenance_tools.h"

namespace tamrik {

Json maintenanceToolSchema(const ChatActions& chatActions) {
    std::set<std::string> actions = chatActions.readOnly;
    for (const auto& [id, card] : chatActions.confirmable) actions.insert(id);
    Json actionEnum = Json::array();
    for (const std::string& id : actions) actionEnum.push_back(id);  // std::set orders by bytes
    Json toolEnum = Json::array();
    for (const std::string& id : builtinToolIDs()) toolEnum.push_back(id);
    return {
        {"type", "object"},
        {"properties",
         {
             {"action", {{"type", "string"}, {"enum", std::move(actionEnum)}}},
             {"package_id", {{"type", "string"}, {"enum", {"portable-check"}}}},
             {"tool_id", {{"type", "string"}, {"enum", std::move(toolEnum)}}},
         }},
        {"required", {"action"}},
        {"additionalProperties", false},
    };
}

}  // namespace tamrik
