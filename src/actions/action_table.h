#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "actions/action.h"
#include "chat/confirmation_card.h"
#include "core/context.h"
#include "core/error.h"
#include "drive/drive.h"

namespace tamrik {

// What every handler receives; each reads only what it needs.
struct ActionCall {
    const Context& context;
    Drive& drive;
    const std::string& id;
    const Json& input;
};
using ActionHandler = std::function<Expected<Json>(const ActionCall&)>;

// One action, declared once: the registry, the read-only set, the chat's confirmable writes and the
// dispatcher are views of it.
struct ActionEntry {
    std::string id;
    std::string name;
    std::string description;
    bool writes = false;
    bool modelMayRun = false;  // a model may run it by itself, without the user's confirmation
    // Set when the dispatcher itself requires the input's `confirmed` to be the boolean true: the
    // refusal otherwise. Actions that check their confirmation in the handler leave it null.
    const Message* confirmationRefusal = nullptr;
    // Set for a write that a chat card may ask the user to confirm: what the card and the chat say.
    std::optional<ConfirmationCard> chatCard = std::nullopt;
    ActionHandler handler;

    Action action() const { return {id, name, description, writes}; }
};

// The 41 actions in the order callers list them. Built once, never changed.
const std::vector<ActionEntry>& actionTable();

// The entry of `id` (compared exactly), or null.
const ActionEntry* findAction(const std::string& id);

}  // namespace tamrik
