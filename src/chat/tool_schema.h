#pragma once

#include "chat/chat_session.h"
#include "core/json.h"

namespace tamrik {

// The argument schema of the one tool a model is offered, `maintenance_action`: the actions it may
// name are the read-only ones plus the writes that become proposals, in byte order, and the
// arguments are those the proposals' cards declare.
Json maintenanceToolSchema(const ChatActions& actions);

}  // namespace tamrik
