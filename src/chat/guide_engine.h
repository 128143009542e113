#pragma once

#include <filesystem>
#include <string>

#include "chat/chat_session.h"
#include "core/context.h"
#include "core/json.h"

namespace tamrik {

// A message that begins with "/": a fixed read-only action, a proposal or a fixed text. Nothing
// typed is executed. An error becomes a notice in the conversation.
Expected<void> runSlash(const Context& context, Drive& drive, ChatSession& session,
                        const std::string& message);

// The answer of every engine but the cloud: "pico" goes to the agent through its hook; the others
// run the keyword actions and proposals, then "local" has a model on this computer explain the
// plan and any other engine answers with the rule-based guide. `input` is chat.send's whole input.
Expected<void> localConversation(const Context& context, Drive& drive, ChatSession& session,
                                 const std::string& message, const Json& input);

}  // namespace tamrik
