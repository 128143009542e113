/*
 * Derives four views from the action table: the list, its JSON, the ids a model may run alone and
 * the chat cards. Each is built on first use and then shared by reference.
 */
#include "actions/registry.h"

#include "actions/action_table.h"

namespace tamrik {

const std::vector<Action>& actionList() {
    static const std::vector<Action> actions = [] {
        std::vector<Action> list;
        for (const ActionEntry& entry : actionTable()) list.push_back(entry.action());
        return list;
    }();
    return actions;
}

const Json& actionListJson() {
    static const Json list = [] {
        Json records = Json::array();
        // Keeps the table's order, which is the order callers see.
        for (const Action& action : actionList()) records.push_back(toJson(action));
        return records;
    }();
    return list;
}

const std::set<std::string>& readOnlyActions() {
    static const std::set<std::string> ids = [] {
        std::set<std::string> set;
        // Goes by modelMayRun and not by `writes`: wallet.copy writes nothing and is still left
        // out.
        for (const ActionEntry& entry : actionTable())
            if (entry.modelMayRun) set.insert(entry.id);
        return set;
    }();
    return ids;
}

const std::map<std::string, ConfirmationCard>& confirmableActions() {
    static const std::map<std::string, ConfirmationCard> cards = [] {
        std::map<std::string, ConfirmationCard> map;
        // Copies each card under its action's id; entries without one are skipped.
        for (const ActionEntry& entry : actionTable())
            if (entry.chatCard) map.emplace(entry.id, *entry.chatCard);
        return map;
    }();
    return cards;
}

}  // namespace tamrik
