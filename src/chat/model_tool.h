#pragma once

#include <filesystem>
#include <string>

#include "chat/chat_session.h"
#include "core/context.h"
#include "core/json.h"

namespace tamrik {

// A model's call of the maintenance tool on the conversation held under its chat lock: a
// read-only action runs at once (its envelope is returned and, on success, an action message is
// appended); a write that a chat card may confirm becomes a proposal, with the input its action
// builds from the call; everything else is refused. Never fails: the returned object is what the model reads.
Json modelTool(const Context& context, Drive& drive, ChatSession& session,
               const std::string& actionID, const Json& input);

// What a model may read of an action result: no drive paths or keys, at most 80 elements a list
// and 16000 bytes a text, objects with sorted keys, numbers as doubles.
Json compactEvidence(const Json& value);

// An action message as a model reads it in the history: its compact evidence, then what the rules
// found in it, worst first, one sentence each.
std::string actionEvidence(const ChatMessage& message);

// A proposal card as a model reads it in the history: the action, what the card said and what the
// user made of it (confirmed and run, declined, or still waiting), so that a model neither claims a
// write that never ran nor asks again for one the user turned down.
std::string proposalEvidence(const ChatMessage& card);

}  // namespace tamrik
