#pragma once

#include <chrono>

#include "core/context.h"
#include "core/json.h"

namespace tamrik {

// network.inspect: the computer's adapters other than loopback, with state and addresses.
Expected<Json> inspectNetwork();

// network.diagnose: the adapters, then a name lookup of the cloud API host and one HTTPS request
// to its model list, both under one deadline. A failed check is data, not an error.
Expected<Json> diagnoseNetwork(const Context& context);

}  // namespace tamrik
