#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "actions/action.h"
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

// One action, declared once: the registry, the read-only set and the dispatcher are views of it.
struct ActionEntry {
    Action action;
    bool modelMayRun = false;  // a model may run it by itself, without the user's confirmation
    // Set when the dispatcher itself requires the input's `confirmed` to be the boolean true: the
    // refusal otherwise. Actions that check their confirmation in the handler leave it null.
    const Message* confirmationRefusal = nullptr;
    ActionHandler handler;
};

// The 41 actions in the order callers list them. Built once, never changed.
const std::vector<ActionEntry>& actionTable();

// The entry of `id` (compared exactly), or null.
const ActionEntry* findAction(const std::string& id);

}  // namespace tamrik
