#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "actions/action.h"
#include "chat/confirmation_card.h"

namespace tamrik {

// The 41 actions in the order callers list them.
const std::vector<Action>& actionList();
const Json& actionListJson();

// The actions a model may run by itself, without the user's confirmation.
const std::set<std::string>& readOnlyActions();

// The writes a chat card may ask the user to confirm, with the card's texts.
const std::map<std::string, ConfirmationCard>& confirmableActions();

}  // namespace tamrik
