#pragma once

#include <set>
#include <string>
#include <vector>

#include "actions/action.h"

namespace tamrik {

// The 41 actions in the order callers list them.
const std::vector<Action>& actionList();
const Json& actionListJson();

// The actions a model may run by itself, without the user's confirmation.
const std::set<std::string>& readOnlyActions();

}  // namespace tamrik
