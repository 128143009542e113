#include "chat/tool_schema.h"

namespace tamrik {

Json maintenanceToolSchema(const ChatActions& chatActions) {
    std::set<std::string> actions = chatActions.readOnly;
    for (const auto& [id, card] : chatActions.confirmable) actions.insert(id);
    Json actionEnum = Json::array();
    for (const std::string& id : actions) actionEnum.push_back(id);  // std::set orders by bytes
    Json properties = {{"action", {{"type", "string"}, {"enum", std::move(actionEnum)}}}};
    for (const auto& [id, card] : chatActions.confirmable)
        if (card.modelArguments) properties.update(card.modelArguments());
    return {
        {"type", "object"},
        {"properties", std::move(properties)},
        {"required", {"action"}},
        {"additionalProperties", false},
    };
}

}  // namespace tamrik
