#pragma once

#include <set>
#include <string>

#include "core/json.h"

namespace tamrik {

// The argument schema of the one tool a model is offered, `maintenance_action`: the actions it may
// name are the read-only ones plus the three writes that become proposals, in byte order. The
// read-only set comes from the action registry, which sits above this module.
Json maintenanceToolSchema(const std::set<std::string>& readOnlyActions);

}  // namespace tamrik
